#pragma once

#include "platform/keychain/Keychain.h"

#include <chrono>
#include <filesystem>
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
//
// The service lets several items carry the same attributes. add() creates with "replace", so
// that two processes racing to create the item leave one; copyAll() shows any that an older
// version left, and replaceAll() folds them into one.
class SecretServiceKeychain : public Keychain {
public:
    // The service is found on the session bus under its standard name, or under the name in
    // SECRET_SERVICE_BUS_NAME when that is set (libsecret's own variable).
    struct Options {
        std::chrono::milliseconds bound{10'000};
        // How long unlock() waits for the person to answer the keyring's prompt.
        std::chrono::milliseconds unlockBound{300'000};
        // Where the items' lock files live (changeLockFile); empty: changes are not serialised
        // with other processes.
        std::filesystem::path lockDirectory{};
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
    KeychainCopyAllResult copyAll(const KeychainQuery& query) override;
    KeychainStatus replaceAll(const KeychainQuery& query, const SecureBytes& data) override;
    std::filesystem::path changeLockFile(const KeychainQuery& query) const override;
    // The matching items' object paths and modification times (whole seconds), or the status
    // that stopped the search (a locked keyring, for one).
    std::optional<std::string> itemStamp(const KeychainQuery& query) override;
    // Service.Unlock on the default collection: the keyring shows its own prompt.
    KeychainStatus unlock() override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace kestrivane::platform
