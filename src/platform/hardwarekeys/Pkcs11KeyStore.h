#pragma once

#include "common/SecureBytes.h"
#include "platform/hardwarekeys/HardwareKeyStore.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrivane::platform {

// Where the PKCS#11 token is. The PIN is never part of the configuration, only the file that
// holds it, read at login and wiped right after.
struct Pkcs11Config {
    std::string modulePath; // the PKCS#11 module, loaded through p11-kit
    std::string tokenLabel; // the token is found by its label, never by slot number
    std::string pinFile;    // file holding the user PIN; one trailing line break is ignored
    // When set, gives the user PIN at login in place of pinFile (a PIN kept in the keychain); it
    // runs on the store's worker thread, and the PIN it returns is wiped right after the login.
    // A HardwareKeyError it throws fails the call.
    std::function<SecureBytes()> pinSource;
    // Bound of each call into the module. A call that overruns leaves the store unusable for
    // the rest of the process, because the module may still be working on it.
    std::chrono::milliseconds callTimeout{std::chrono::seconds(20)};

    // From KESTRIVANE_PKCS11_MODULE, KESTRIVANE_PKCS11_TOKEN and KESTRIVANE_PKCS11_PIN_FILE;
    // none when no module is configured.
    static std::optional<Pkcs11Config> fromEnvironment();
};

// Hardware-backed keys in a PKCS#11 token: P-256 pairs generated on the token (private key
// sensitive and never extractable), found by CKA_ID = tag, signing with CKM_ECDSA over a SHA-256
// computed here (not every token offers CKM_ECDSA_SHA256).
//
// Constructing the store touches nothing; the first call loads the module, finds the token, opens
// a session and logs in, and a failed attempt is made again by the next call, except a refused
// PIN: the token counts wrong tries and locks after a few, so once it refused the PIN, no store
// of this process offers it a PIN again and every call fails with that refusal. The session stays
// open for the life of the store: closing a token's last session logs it out.
class Pkcs11KeyStore final : public HardwareKeyStore {
public:
    explicit Pkcs11KeyStore(Pkcs11Config config);
    ~Pkcs11KeyStore() override;
    Pkcs11KeyStore(const Pkcs11KeyStore&) = delete;
    Pkcs11KeyStore& operator=(const Pkcs11KeyStore&) = delete;

    Bytes create(std::span<const std::uint8_t> tag) override;
    bool find(std::span<const std::uint8_t> tag) override;
    void remove(std::span<const std::uint8_t> tag) override;
    Bytes sign(std::span<const std::uint8_t> tag, std::span<const std::uint8_t> message) override;
    std::string backendName() const override { return "PKCS#11"; }

    // How many keys (private and public objects) carry this tag; for tests and diagnostics.
    std::size_t objectCount(std::span<const std::uint8_t> tag);

private:
    struct Token;
    class Worker;

    template <typename Call> auto run(Call call);

    Pkcs11Config config_;
    std::shared_ptr<Token> token_;
    std::shared_ptr<Worker> worker_;
    bool stalled_ = false;
};

// The message for a PIN the token refused with `rv`, saying what the token's flags tell about
// the tries left (CKF_USER_PIN_COUNT_LOW, CKF_USER_PIN_FINAL_TRY, CKF_USER_PIN_LOCKED).
std::string describePinRefusal(unsigned long rv, unsigned long tokenFlags);

// The store the environment configures: PKCS#11 when KESTRIVANE_PKCS11_MODULE is set, otherwise
// the unavailable store.
std::unique_ptr<HardwareKeyStore> makeHardwareKeyStore();

} // namespace kestrivane::platform
