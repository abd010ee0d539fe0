#pragma once

#include "platform/keychain/Keychain.h"

#include <chrono>
#include <memory>
#include <string>

namespace kestrivane::platform {

// Generic-password items in the default collection of the Secret Service. Each item carries the
// attributes "class", "service" and "account" under this application's schema.
//
// A locked collection answers a search exactly as if nothing were stored, so every call checks
// the collection's lock state first and answers keychainInteractionNotAllowed when it is locked.
// No call ever unlocks or prompts. A service that does not answer within the bound, or no service
// at all, gives keychainNotAvailable.
class SecretServiceKeychain : public Keychain {
public:
    // The service is found on the session bus under its standard name, or under the name in
    // SECRET_SERVICE_BUS_NAME when that is set (libsecret's own variable).
    struct Options {
        std::chrono::milliseconds bound{10'000};
    };

    SecretServiceKeychain();
    explicit SecretServiceKeychain(Options options);
    ~SecretServiceKeychain() override;
    SecretServiceKeychain(const SecretServiceKeychain&) = delete;
    SecretServiceKeychain& operator=(const SecretServiceKeychain&) = delete;

    // Whether a Secret Service answers within the bound. The connection is kept for later calls.
    bool available();

    KeychainCopyResult copy(const KeychainQuery& query) override;
    KeychainStatus update(const KeychainQuery& query, const SecureBytes& data) override;
    KeychainStatus add(const KeychainQuery& query, const SecureBytes& data) override;
    KeychainStatus remove(const KeychainQuery& query) override;
    std::string backendName() const override { return "Secret Service"; }

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace kestrivane::platform
