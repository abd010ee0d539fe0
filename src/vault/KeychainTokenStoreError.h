#pragma once

#include "common/Error.h"
#include "platform/keychain/Keychain.h"

#include <string>

namespace kestrivane::vault {

// A keychain call that answered neither success nor "not found" where that is allowed.
class KeychainTokenStoreError : public Error {
public:
    enum class Case { unexpectedStatus };

    static KeychainTokenStoreError unexpectedStatus(platform::KeychainStatus status) {
        return KeychainTokenStoreError(status);
    }

    Case errorCase() const { return Case::unexpectedStatus; }
    platform::KeychainStatus status() const { return status_; }

    // "Keychain operation failed with status -25308."
    static std::string message(platform::KeychainStatus status) {
        return "Keychain operation failed with status " + std::to_string(status) + ".";
    }

private:
    explicit KeychainTokenStoreError(platform::KeychainStatus status)
        : Error(message(status))
        , status_(status) {}

    platform::KeychainStatus status_;
};

} // namespace kestrivane::vault
