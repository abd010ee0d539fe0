#pragma once

#include "common/Error.h"
#include "platform/keychain/Keychain.h"

#include <string>

namespace kestrivane::vault {

// A keychain call that answered neither success nor "not found" where that is allowed.
class KeychainTokenStoreError : public Error {
public:
    enum class Case { unexpectedStatus };

    // `detail`: what the backend knows beyond the status (a path and the system's reason).
    static KeychainTokenStoreError unexpectedStatus(platform::KeychainStatus status,
                                                    std::string detail = {}) {
        return KeychainTokenStoreError(status, std::move(detail));
    }

    Case errorCase() const { return Case::unexpectedStatus; }
    platform::KeychainStatus status() const { return status_; }
    const std::string& detail() const { return detail_; }

    // "Keychain operation failed with status -25308."
    static std::string message(platform::KeychainStatus status) {
        return "Keychain operation failed with status " + std::to_string(status) + ".";
    }

    // The status in words, with what the person can do about it, for the line after the message;
    // empty for a status that has nothing more to say.
    static std::string explanation(platform::KeychainStatus status, const std::string& detail);
    std::string explanation() const { return explanation(status_, detail_); }

private:
    KeychainTokenStoreError(platform::KeychainStatus status, std::string detail)
        : Error(message(status))
        , status_(status)
        , detail_(std::move(detail)) {}

    platform::KeychainStatus status_;
    std::string detail_;
};

// The vault's lock could not be had, so nothing was read or written.
class VaultLockError : public Error {
public:
    using Error::Error;
};

} // namespace kestrivane::vault
