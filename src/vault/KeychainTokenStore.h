#pragma once

#include "common/SecureBytes.h"
#include "otp/AuthToken.h"
#include "platform/keychain/Keychain.h"
#include "vault/KeychainTokenStoreError.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrivane::vault {

// The whole token list as one JSON blob in one generic-password item (service, account). Keeps
// no state of its own: every call asks the keychain.
class KeychainTokenStore {
public:
    KeychainTokenStore(std::shared_ptr<platform::Keychain> keychain, std::string service = defaultService(),
                       std::string account = defaultAccount());

    // The reverse-domain prefix of this build followed by ".authenticator.tokens".
    static std::string defaultService();
    static std::string defaultAccount() { return "vault"; }

    const std::string& service() const { return service_; }
    const std::string& account() const { return account_; }

    // The stored list in stored order; empty when there is no item or it holds no data. Throws
    // KeychainTokenStoreError for any other status, and otp::TokenDecodingError, unchanged, when
    // the blob is not a list of valid records: nothing is skipped or repaired.
    std::vector<otp::AuthToken> load() const;

    // Writes the complete list: updates the item, or adds it when there is none. Throws
    // otp::TokenEncodingError before writing anything, or KeychainTokenStoreError.
    void save(const std::vector<otp::AuthToken>& tokens) const;

    // The stored blob as it is, without decoding it; nothing when there is no item or no data.
    // Throws KeychainTokenStoreError.
    std::optional<SecureBytes> loadBlob() const;

    // Keeps a blob in a new item of the same service next to the vault ("vault.recovered.1",
    // then .2 and so on, never replacing one) and returns that item's account. Throws
    // KeychainTokenStoreError.
    std::string keepRecoveryCopy(const SecureBytes& blob) const;

private:
    platform::KeychainQuery query(const std::string& account) const;

    std::shared_ptr<platform::Keychain> keychain_;
    std::string service_;
    std::string account_;
};

} // namespace kestrivane::vault
