#include "vault/KeychainTokenStore.h"

#include <string.h>

namespace kestrivane::vault {

using namespace platform;

namespace {

// Recovery copies are few (one per failed start); the bound only stops a keychain that answers
// "duplicate" to everything from looping for ever.
constexpr int maxRecoveryCopies = 1000;

} // namespace

KeychainTokenStore::KeychainTokenStore(std::shared_ptr<Keychain> keychain, std::string service,
                                       std::string account)
    : keychain_(std::move(keychain))
    , service_(std::move(service))
    , account_(std::move(account)) {}

std::string KeychainTokenStore::defaultService() {
    return KESTRIVANE_REVERSE_DOMAIN_PREFIX ".authenticator.tokens";
}

KeychainQuery KeychainTokenStore::query(const std::string& account) const {
    return {KeychainItemClass::genericPassword, service_, account};
}

std::optional<SecureBytes> KeychainTokenStore::loadBlob() const {
    KeychainCopyResult result = keychain_->copy(query(account_));
    if (result.status == keychainItemNotFound)
        return std::nullopt;
    if (result.status != keychainSuccess)
        throw KeychainTokenStoreError::unexpectedStatus(result.status);
    return std::move(result.data);
}

std::vector<otp::AuthToken> KeychainTokenStore::load() const {
    std::optional<SecureBytes> blob = loadBlob();
    if (!blob)
        return {};
    return otp::decodeTokenList(blob->view());
}

void KeychainTokenStore::save(const std::vector<otp::AuthToken>& tokens) const {
    std::string json = otp::encodeTokenList(tokens);
    SecureBytes blob(json);
    explicit_bzero(json.data(), json.size()); // the list holds every secret

    KeychainQuery item = query(account_);
    KeychainStatus status = keychain_->update(item, blob);
    if (status == keychainItemNotFound) {
        status = keychain_->add(item, blob);
        if (status != keychainSuccess)
            throw KeychainTokenStoreError::unexpectedStatus(status);
        return;
    }
    if (status != keychainSuccess)
        throw KeychainTokenStoreError::unexpectedStatus(status);
}

std::string KeychainTokenStore::keepRecoveryCopy(const SecureBytes& blob) const {
    for (int n = 1; n <= maxRecoveryCopies; ++n) {
        std::string account = account_ + ".recovered." + std::to_string(n);
        KeychainStatus status = keychain_->add(query(account), blob);
        if (status == keychainSuccess)
            return account;
        if (status != keychainDuplicateItem)
            throw KeychainTokenStoreError::unexpectedStatus(status);
    }
    throw KeychainTokenStoreError::unexpectedStatus(keychainDuplicateItem);
}

} // namespace kestrivane::vault
