#include "broker/keys/DeviceKeys.h"
#include "platform/crypto/Base64.h"
#include "platform/crypto/Ed25519.h"
#include "platform/hardwarekeys/Pkcs11KeyStore.h"
#include "platform/keychain/memory/MemoryKeychain.h"
#include "platform/settings/MemorySettings.h"
#include "platform/hardwarekeys/tpm/TpmKeyStore.h"
#include "platform/random/OpenSslRandom.h"
#include "support/softhsm/SoftHsmToken.h"
#include "support/tpm/TestTpm.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

using namespace kestrivane;

// A signed request's message: action, opaque reference, digest, timestamp and nonce.
const broker::Bytes message = [] {
    const std::string text =
        "approve|c2lnbi1pbi1yZWZlcmVuY2U|7D4F-91A2|1700000000|AAECAwQFBgcICQoLDA0ODxAREhMUFRYX";
    return broker::Bytes(text.begin(), text.end());
}();

// One token for the whole run, as the app keeps one store (and one logged-in session) for its life.
struct Fixture {
    testsupport::SoftHsmToken token;
    platform::Pkcs11KeyStore hardware{token.config()};
    platform::MemoryKeychain keychain;
    platform::MemorySettings settings;
    broker::DeviceKeys keys{keychain, settings, hardware};
    broker::Bytes tag = [] {
        const std::string text =
            broker::secureEnclaveTagPrefix() + "ios-0b7c2e1a-5d3f-4a8b-9c6d-1e2f3a4b5c6d";
        return broker::Bytes(text.begin(), text.end());
    }();

    Fixture() {
        keys.createSecureEnclaveKey(tag);
        keys.savePrivateKey(crypto::generateEd25519PrivateKey());
    }
    void chooseHardware() {
        settings.setString(broker::keyAlgorithmSetting, broker::ecdsaP256Algorithm);
        settings.setString(broker::secureEnclaveTagSetting, crypto::base64Encode(tag));
    }
    void chooseLegacy() { settings.setString(broker::keyAlgorithmSetting, broker::ed25519Algorithm); }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

// The device key in the TPM as a computer with one gets it without set-up: our own token, made
// for the run in a fresh tpm2-pkcs11 store on the software TPM of scripts/with-test-services
// (swtpm behind tpm2-abrmd), its PIN in the keychain. Run the benchmark inside that script.
struct TpmFixture {
    testsupport::TestTpm tpm;
    std::string store = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrivane-bench-tpm-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("cannot create a temporary directory");
        return pattern;
    }();
    std::unique_ptr<testsupport::ScopedEnvironment> reached = tpm.reach(store);
    platform::MemoryKeychain keychain;
    platform::OpenSslRandom random;
    platform::TpmKeyStore hardware{
        platform::TpmTokenConfig{testsupport::TestTpm::modulePath(), "kestrivane bench",
                                 {platform::KeychainItemClass::genericPassword, broker::legacyKeyService(), "bench-pin"}},
        keychain, random};
    platform::MemorySettings settings;
    broker::DeviceKeys keys{keychain, settings, hardware};
    broker::Bytes tag = [] {
        const std::string text = broker::secureEnclaveTagPrefix() + "linux-0b7c2e1a-5d3f-4a8b-9c6d-1e2f3a4b5c6d";
        return broker::Bytes(text.begin(), text.end());
    }();

    TpmFixture() {
        keys.createSecureEnclaveKey(tag);
        settings.setString(broker::keyAlgorithmSetting, broker::ecdsaP256Algorithm);
        settings.setString(broker::secureEnclaveTagSetting, crypto::base64Encode(tag));
    }
    ~TpmFixture() {
        std::error_code ignored;
        std::filesystem::remove_all(store, ignored);
    }
};

TpmFixture& tpmFixture() {
    static TpmFixture instance;
    return instance;
}

// DeviceKeys::sign with the TPM key: settings, tag lookup in the token, signature in the TPM.
void BM_SignTpmEcdsa(benchmark::State& state) {
    auto& f = tpmFixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(f.keys.sign(message));
}
BENCHMARK(BM_SignTpmEcdsa)->Unit(benchmark::kMillisecond)->UseRealTime();

// The TPM store's signature alone (lookup and CKM_ECDSA through tpm2-pkcs11 and tpm2-abrmd).
void BM_SignTpmEcdsaStoreOnly(benchmark::State& state) {
    auto& f = tpmFixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(f.hardware.sign(f.tag, message));
}
BENCHMARK(BM_SignTpmEcdsaStoreOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// DeviceKeys::sign with the hardware-backed key: settings, tag lookup on the token, signature.
void BM_SignSoftHsmEcdsa(benchmark::State& state) {
    auto& f = fixture();
    f.chooseHardware();
    for (auto _ : state)
        benchmark::DoNotOptimize(f.keys.sign(message));
}
BENCHMARK(BM_SignSoftHsmEcdsa)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The store's signature alone (lookup and CKM_ECDSA on the worker thread), the floor under the
// line above. The token works on the store's worker thread: these lines report wall time.
void BM_SignSoftHsmEcdsaStoreOnly(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(f.hardware.sign(f.tag, message));
}
BENCHMARK(BM_SignSoftHsmEcdsaStoreOnly)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The tag lookup alone: one search on the token, through the store's worker thread.
void BM_FindSoftHsmKey(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(f.hardware.find(f.tag));
}
BENCHMARK(BM_FindSoftHsmKey)->Unit(benchmark::kMicrosecond)->UseRealTime();

// DeviceKeys::sign with the legacy key: settings, keychain read, import, Ed25519, wipe.
void BM_SignLegacyEd25519(benchmark::State& state) {
    auto& f = fixture();
    f.chooseLegacy();
    for (auto _ : state)
        benchmark::DoNotOptimize(f.keys.sign(message));
}
BENCHMARK(BM_SignLegacyEd25519)->Unit(benchmark::kMicrosecond);

// OpenSSL's Ed25519 signature alone, the floor under the line above.
void BM_SignEd25519CryptoOnly(benchmark::State& state) {
    const SecureBytes key = crypto::generateEd25519PrivateKey();
    for (auto _ : state)
        benchmark::DoNotOptimize(crypto::ed25519Sign(key, message));
}
BENCHMARK(BM_SignEd25519CryptoOnly)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
