// Importing an encrypted Aegis vault of 1,000 tokens: the scrypt derivation of the password slot
// against Python's hashlib.scrypt doing the same derivation in the same run, and everything but
// the derivation (unwrapping the master key, decrypting and reading the entries, proving each
// token with one code, skipping duplicates and saving the list once).

#include "platform/keychain/memory/MemoryKeychain.h"
#include "transfer/Aegis.h"
#include "transfer/ImportFile.h"
#include "transfer/TransferCrypto.h"
#include "vault/TokenStore.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace {

using namespace kestrivane;

const SecureBytes& password() {
    static const SecureBytes bytes(std::string_view("a benchmark password"));
    return bytes;
}

std::vector<otp::AuthToken> manyTokens(int count) {
    std::vector<otp::AuthToken> tokens;
    for (int i = 0; i < count; ++i) {
        otp::AuthToken token;
        token.id = otp::Uuid::random();
        token.kind = i % 4 == 0 ? otp::AuthToken::Kind::hotp : otp::AuthToken::Kind::totp;
        token.issuer = "Service " + std::to_string(i);
        token.account = "user" + std::to_string(i) + "@example.com";
        token.secretBase32 = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQ" + std::string(1, "ABCDEFGH"[i % 8]) + "JQ";
        token.counter = static_cast<std::uint64_t>(i);
        tokens.push_back(std::move(token));
    }
    return tokens;
}

// The vault as Aegis writes it: scrypt N = 2^15, r = 8, p = 1.
const std::string& thousandTokenVault() {
    static const std::string vault = transfer::writeAegisVault(manyTokens(1000), &password()).text;
    return vault;
}

transfer::AegisScryptParameters slotParameters() {
    const auto root = nlohmann::json::parse(thousandTokenVault());
    const auto& slot = root["header"]["slots"][0];
    transfer::AegisScryptParameters parameters;
    parameters.salt = *transfer::crypto::hexDecode(slot["salt"].get<std::string>());
    parameters.n = slot["n"];
    parameters.r = slot["r"];
    parameters.p = slot["p"];
    return parameters;
}

void BM_ScryptOfTheSlot(benchmark::State& state) {
    const transfer::AegisScryptParameters parameters = slotParameters();
    for (auto _ : state)
        benchmark::DoNotOptimize(transfer::deriveAegisSlotKey(password(), parameters));
}
BENCHMARK(BM_ScryptOfTheSlot)->Unit(benchmark::kMillisecond);

// The same derivation by hashlib.scrypt (OpenSSL underneath), timed inside the interpreter so that
// its start-up does not count.
void BM_PythonHashlibScrypt(benchmark::State& state) {
    const transfer::AegisScryptParameters parameters = slotParameters();
    const std::string command =
        "/usr/bin/python3 -c 'import hashlib,time; s=bytes.fromhex(\"" +
        transfer::crypto::hexEncode(parameters.salt) +
        "\"); t=time.perf_counter(); hashlib.scrypt(b\"a benchmark password\", salt=s, n=" +
        std::to_string(parameters.n) + ", r=" + std::to_string(parameters.r) +
        ", p=" + std::to_string(parameters.p) + ", maxmem=1<<27, dklen=32); print(time.perf_counter()-t)'";
    for (auto _ : state) {
        FILE* pipe = ::popen(command.c_str(), "r");
        double seconds = -1;
        if (pipe == nullptr || std::fscanf(pipe, "%lf", &seconds) != 1) {
            if (pipe)
                ::pclose(pipe);
            state.SkipWithError("python3 hashlib.scrypt did not run");
            return;
        }
        ::pclose(pipe);
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_PythonHashlibScrypt)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// The whole import of the file, the derivation included.
void BM_ImportThousandTokenAegisVault(benchmark::State& state) {
    const std::string& vault = thousandTokenVault();
    const transfer::PasswordSource source = [] { return password().clone(); };
    for (auto _ : state) {
        const transfer::ImportBatch batch = transfer::readImportFile(vault, source);
        if (batch.tokens.size() != 1000)
            state.SkipWithError("the vault did not import whole");
    }
}
BENCHMARK(BM_ImportThousandTokenAegisVault)->Unit(benchmark::kMillisecond);

// Everything but the derivation: the slot key is derived once, before the loop.
void BM_ImportThousandTokensWithoutKeyDerivation(benchmark::State& state) {
    const std::string& vault = thousandTokenVault();
    const SecureBytes slotKey = transfer::deriveAegisSlotKey(password(), slotParameters());
    const transfer::AegisSlotKeyDerivation derived = [&](const transfer::AegisScryptParameters&) {
        return slotKey.clone();
    };
    const auto existing = manyTokens(10); // the vault's first ten, already stored: skipped as duplicates
    for (auto _ : state) {
        state.PauseTiming();
        auto keychain = std::make_shared<platform::MemoryKeychain>();
        vault::TokenStore store(
            std::make_unique<vault::KeychainTokenStore>(keychain, "bench.tokens", "vault"));
        store.addAll(existing);
        state.ResumeTiming();

        const transfer::ImportBatch batch = transfer::readEncryptedAegisVault(vault, derived);
        const auto result = store.addAll(batch.tokens);
        if (result.added.size() != 990 || result.alreadyStored.size() != 10 || store.lastChangeFailed())
            state.SkipWithError("the vault did not import whole");
    }
}
BENCHMARK(BM_ImportThousandTokensWithoutKeyDerivation)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
