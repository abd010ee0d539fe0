// What one load and one save of a large vault cost on each real backend, and what a change
// costs: the vault's lock, the stored list read afresh, the operation and the save. A save is the
// floor of every add, delete and advance; the change's lock and re-read come on top of it.

#include "platform/keychain/file/FileKeychain.h"
#include "platform/keychain/secretservice/SecretServiceKeychain.h"
#include "vault/KeychainTokenStore.h"
#include "vault/TokenStore.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <filesystem>
#include <random>

namespace {

using namespace kestrivane;

std::vector<otp::AuthToken> manyTokens(int count) {
    std::vector<otp::AuthToken> tokens;
    for (int i = 0; i < count; ++i) {
        otp::AuthToken token;
        token.id = otp::Uuid::random();
        token.kind = i % 4 == 0 ? otp::AuthToken::Kind::hotp : otp::AuthToken::Kind::totp;
        token.issuer = "Service " + std::to_string(i);
        token.account = "user" + std::to_string(i) + "@example.com";
        token.secretBase32 = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
        token.counter = static_cast<std::uint64_t>(i);
        token.createdAt = 787'000'000.0 + i;
        tokens.push_back(std::move(token));
    }
    return tokens;
}

std::string uniqueService() {
    std::random_device device;
    return "com.kestrivane.bench.tokens." + std::to_string(device()) + std::to_string(device());
}

struct Backend {
    std::shared_ptr<platform::Keychain> keychain;
    std::filesystem::path directory;
};

Backend makeBackend(bool secretService) {
    auto directory = std::filesystem::temp_directory_path() / uniqueService();
    if (secretService)
        return {std::make_shared<platform::SecretServiceKeychain>(
                    platform::SecretServiceKeychain::Options{.lockDirectory = directory}),
                directory};
    return {std::make_shared<platform::FileKeychain>(directory), directory};
}

void cleanUp(const Backend& backend, const vault::KeychainTokenStore& store) {
    backend.keychain->remove(
        {platform::KeychainItemClass::genericPassword, store.service(), store.account()});
    std::error_code ec;
    if (!backend.directory.empty())
        std::filesystem::remove_all(backend.directory, ec);
}

void BM_Save(benchmark::State& state, bool secretService) {
    Backend backend = makeBackend(secretService);
    vault::KeychainTokenStore store(backend.keychain, uniqueService(), "vault");
    auto tokens = manyTokens(static_cast<int>(state.range(0)));
    try {
        store.save(tokens);
        for (auto _ : state)
            store.save(tokens);
    } catch (const Error& error) {
        state.SkipWithError(error.description().c_str());
    }
    cleanUp(backend, store);
}

void BM_Load(benchmark::State& state, bool secretService) {
    Backend backend = makeBackend(secretService);
    vault::KeychainTokenStore store(backend.keychain, uniqueService(), "vault");
    auto tokens = manyTokens(static_cast<int>(state.range(0)));
    try {
        store.save(tokens);
        for (auto _ : state) {
            // A store of its own each time: one that read the list before would skip decoding it.
            auto loaded = vault::KeychainTokenStore(backend.keychain, store.service(), "vault").load();
            benchmark::DoNotOptimize(loaded.data());
            if (loaded.size() != tokens.size())
                state.SkipWithError("the list did not come back whole");
        }
    } catch (const Error& error) {
        state.SkipWithError(error.description().c_str());
    }
    cleanUp(backend, store);
}

// What the app pays at start-up: load, then sort by display issuer with the locale's collation.
void BM_StartStore(benchmark::State& state, bool secretService) {
    Backend backend = makeBackend(secretService);
    auto storage = std::make_unique<vault::KeychainTokenStore>(backend.keychain, uniqueService(), "vault");
    const vault::KeychainTokenStore& view = *storage;
    auto tokens = manyTokens(static_cast<int>(state.range(0)));
    std::reverse(tokens.begin(), tokens.end());
    try {
        view.save(tokens);
        for (auto _ : state) {
            vault::TokenStore store(
                std::make_unique<vault::KeychainTokenStore>(backend.keychain, view.service(), "vault"));
            if (store.lastError() || store.tokens().size() != tokens.size())
                state.SkipWithError("the list did not load");
        }
    } catch (const Error& error) {
        state.SkipWithError(error.description().c_str());
    }
    cleanUp(backend, view);
}

// One advance through the store, as the app and `next` make it: lock, read afresh, advance by id,
// save, unlock. With `changedElsewhere`, another writer saves a different list before each
// change (untimed), so the read must decode the whole list again; without, the list read is the
// one this store saved last, and only its bytes are compared.
void BM_Change(benchmark::State& state, bool secretService, bool changedElsewhere) {
    Backend backend = makeBackend(secretService);
    const std::string service = uniqueService();
    auto tokens = manyTokens(static_cast<int>(state.range(0)));
    vault::KeychainTokenStore other(backend.keychain, service, "vault");
    try {
        other.save(tokens);
        vault::TokenStore store(
            std::make_unique<vault::KeychainTokenStore>(backend.keychain, service, "vault"));
        if (store.lastError())
            throw Error(*store.lastError());
        const otp::AuthToken advanced = store.tokens().front();
        std::uint64_t elsewhere = 0;
        for (auto _ : state) {
            if (changedElsewhere) {
                state.PauseTiming();
                tokens.back().counter = 1'000'000 + ++elsewhere;
                auto stored = other.load();
                stored.back().counter = tokens.back().counter;
                other.save(stored);
                state.ResumeTiming();
            }
            if (!store.incrementCounter(advanced))
                throw Error(store.lastError().value_or("the change failed"));
        }
    } catch (const Error& error) {
        state.SkipWithError(error.description().c_str());
    }
    cleanUp(backend, other);
}

// The peer: encoding and decoding the same list without any keychain, the floor of both backends.
void BM_EncodeDecodeOnly(benchmark::State& state) {
    auto tokens = manyTokens(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto decoded = otp::decodeTokenList(otp::encodeTokenList(tokens));
        benchmark::DoNotOptimize(decoded.data());
    }
}

BENCHMARK_CAPTURE(BM_StartStore, SecretService, true)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StartStore, File, false)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeDecodeOnly)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Save, SecretService, true)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Load, SecretService, true)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Save, File, false)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Load, File, false)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Change, SecretService, true, false)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Change, SecretServiceChangedElsewhere, true, true)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Change, File, false, false)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Change, FileChangedElsewhere, false, true)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
