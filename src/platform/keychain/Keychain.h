#pragma once

#include "common/SecureBytes.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

struct KeychainCopyAllResult {
    KeychainStatus status = keychainItemNotFound;
    std::vector<SecureBytes> items; // on success, the data of every matching item, at least one
};

// Letters, digits, "." and "-" stay; every other byte becomes %XX. "_" separates the parts of the
// names built from it, so it is encoded too, and no encoded part can be "." or "..": names built
// from service and account cannot leave their directory or collide.
inline std::string encodeFileNamePart(std::string_view text);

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

    // Every matching item. Only a keychain that lets several items match one query (the Secret
    // Service, where racing writers of older versions made several) can answer more than one.
    virtual KeychainCopyAllResult copyAll(const KeychainQuery& query);
    // Puts the data into one matching item and deletes every other matching item;
    // keychainItemNotFound when none matches.
    virtual KeychainStatus replaceAll(const KeychainQuery& query, const SecureBytes& data) {
        return update(query, data);
    }

    // The lock file whose flock makes a read, change and write of the item one step among all
    // processes (ItemLock); empty when the keychain lives in this process alone.
    virtual std::filesystem::path changeLockFile(const KeychainQuery&) const { return {}; }
    // A text that changes whenever the item is written, created, removed or becomes readable or
    // unreadable, read without the item's data: a watcher compares it to notice changes made
    // elsewhere. Nothing when the keychain cannot tell.
    virtual std::optional<std::string> itemStamp(const KeychainQuery&) { return std::nullopt; }
    // Where the item is kept, for messages: a file's path; empty when there is nothing to name.
    virtual std::string itemLocation(const KeychainQuery&) const { return {}; }

    // Asks the keychain to unlock its items with its own prompt, and waits for the answer (a
    // person may take a while): keychainSuccess once unlocked, keychainInteractionNotAllowed when
    // it stayed locked. Uses a connection of its own, so it may run on another thread while this
    // object serves calls on its own.
    virtual KeychainStatus unlock() { return keychainSuccess; }

    // The path and the system's reason behind the latest failed call, for messages; empty when
    // the backend has nothing to add to the status.
    virtual std::string failureDetail() const { return {}; }
};

inline KeychainCopyAllResult Keychain::copyAll(const KeychainQuery& query) {
    KeychainCopyResult result = copy(query);
    KeychainCopyAllResult all{result.status, {}};
    if (result.status == keychainSuccess)
        all.items.push_back(result.data ? std::move(*result.data) : SecureBytes());
    return all;
}

inline std::string encodeFileNamePart(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

} // namespace kestrivane::platform
