#pragma once

#include "platform/hardwarekeys/HardwareKeyStore.h"
#include "platform/hardwarekeys/Pkcs11KeyStore.h"
#include "platform/keychain/Keychain.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace kestrivane::platform {

class RandomSource;

// Codes of the TPM token's own failures, in hardwareKeyErrorDomain. Failures the TPM reports
// come in pkcs11ErrorDomain with its CK_RV.
enum TpmTokenErrorCode : std::int64_t {
    tpmModuleNotLoaded = 20,   // libtpm2_pkcs11 could not be loaded
    tpmNoFreeSlot = 21,        // tpm2-pkcs11 offered no uninitialised token to make ours from
    tpmPinMissing = 22,        // the token exists but its PIN is not in the keychain
    tpmPinKeychainFailed = 23, // the keychain could not be read or written
    tpmTimedOut = 24,          // the TPM (or the module) did not answer in time
    tpmLabelTooLong = 25,      // a token label has at most 32 bytes
};

struct TpmTokenConfig {
    std::string modulePath; // libtpm2_pkcs11.so
    std::string tokenLabel; // the token of our own in the user's tpm2-pkcs11 store
    KeychainQuery pinItem;  // the keychain item that keeps the token's user PIN
    std::chrono::milliseconds callTimeout{std::chrono::seconds(20)};
};

// Device keys in a token of our own in the user's tpm2-pkcs11 store (TPM2_PKCS11_STORE, else
// ~/.tpm2_pkcs11), reached through the TCTI of TPM2_PKCS11_TCTI or tpm2-tss's default.
//
// The token is made on first need (`prepareToken`, or the first `create`): a random user PIN goes
// into the keychain item first, then tpm2-pkcs11 initialises one of its free tokens under our
// label with a random SO PIN that is wiped right after (the token is ours alone; if its PIN is
// ever lost, a new token is made after the old one is removed with tpm2_ptool). The user PIN is
// read from the keychain at each login and wiped right after; it is never written anywhere else.
// The keys themselves are those of Pkcs11KeyStore: P-256, generated in the TPM, sensitive and
// never extractable.
//
// Until the token exists there are no keys: find answers false and remove does nothing, without
// making it. Every call is bounded by callTimeout.
class TpmKeyStore final : public HardwareKeyStore {
public:
    // Told once, in one line, when the TPM refuses to make a key (the caller then enrols with the
    // legacy key).
    using RefusalNotice = std::function<void(const std::string&)>;

    TpmKeyStore(TpmTokenConfig config, Keychain& keychain, RandomSource& random, RefusalNotice notice = {});
    ~TpmKeyStore() override;

    enum class TokenState { made, present };
    // Makes the token when it is missing, then logs in to it with the PIN from the keychain.
    // Throws HardwareKeyError when the TPM refuses, or when a token of our label exists whose
    // PIN is not in the keychain.
    TokenState prepareToken();
    // Whether the token of our label exists. Throws HardwareKeyError when it could not look.
    bool tokenExists();

    Bytes create(std::span<const std::uint8_t> tag) override; // makes the token first when missing
    bool find(std::span<const std::uint8_t> tag) override;
    void remove(std::span<const std::uint8_t> tag) override;
    Bytes sign(std::span<const std::uint8_t> tag, std::span<const std::uint8_t> message) override;
    std::string backendName() const override { return "TPM"; }
    // Not a store the user set up but the one found on this computer: when the TPM refuses, an
    // enrolment uses the legacy key instead (after telling why) rather than failing.
    bool configured() const override { return false; }

    // How many key objects carry the tag; for tests.
    std::size_t objectCount(std::span<const std::uint8_t> tag);

private:
    TokenState ensureToken();

    TpmTokenConfig config_;
    Keychain& keychain_;
    RandomSource& random_;
    RefusalNotice notice_;
    bool noticeGiven_ = false;
    bool tokenSeen_ = false; // once seen, a token is not looked for again
    Pkcs11KeyStore keys_;
};

} // namespace kestrivane::platform
