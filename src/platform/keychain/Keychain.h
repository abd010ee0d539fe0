#pragma once

#include "common/SecureBytes.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kestrivane::platform {

// Status codes of keychain calls. Success is 0 and "item not found" is -25300, the values the
// stores test for; every other failure is a negative code of the backend's choosing.
using KeychainStatus = std::int32_t;
inline constexpr KeychainStatus keychainSuccess = 0;
inline constexpr KeychainStatus keychainItemNotFound = -25300;
inline constexpr KeychainStatus keychainDuplicateItem = -25299;
inline constexpr KeychainStatus keychainInteractionNotAllowed = -25308; // locked keyring
inline constexpr KeychainStatus keychainNotAvailable = -25291;          // no keychain answered in time
inline constexpr KeychainStatus keychainIOError = -36; // storage could not be read or written
inline constexpr KeychainStatus keychainParam = -50;   // malformed request

enum class KeychainItemClass { genericPassword };

// One item is found by its class, service and account.
struct KeychainQuery {
    KeychainItemClass itemClass = KeychainItemClass::genericPassword;
    std::string service;
    std::string account;
};

struct KeychainCopyResult {
    KeychainStatus status = keychainItemNotFound;
    std::optional<SecureBytes> data; // present only on success, and then only if the item holds data
};

// The device's keychain of generic-password items. Every call is synchronous, bounded in time,
// and never answers "not found" when it could not look (a locked keyring or a silent service is
// an error status): a store that took "could not look" for "empty" would overwrite real data.
class Keychain {
public:
    virtual ~Keychain() = default;

    virtual KeychainCopyResult copy(const KeychainQuery& query) = 0;
    // Replaces the data of an existing item; keychainItemNotFound when there is none.
    virtual KeychainStatus update(const KeychainQuery& query, const SecureBytes& data) = 0;
    // Creates an item; keychainDuplicateItem when one exists already.
    virtual KeychainStatus add(const KeychainQuery& query, const SecureBytes& data) = 0;
    // Deletes an item; keychainItemNotFound when there is none.
    virtual KeychainStatus remove(const KeychainQuery& query) = 0;

    // A short name of the backend for messages ("Secret Service", "file", "memory").
    virtual std::string backendName() const = 0;
};

} // namespace kestrivane::platform
