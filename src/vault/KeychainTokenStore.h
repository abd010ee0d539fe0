#pragma once

#include "common/SecureBytes.h"
#include "otp/AuthToken.h"
#include "platform/keychain/Keychain.h"
#include "vault/KeychainTokenStoreError.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrivane::vault {

// What tells a watcher that the vault changed: the change counter of the vault's lock, raised by
// every change of every process, and the keychain's own stamp of the item, which also sees
// writers that take no lock. Either may be unknown.
struct VaultStamp {
    std::optional<std::uint64_t> changes;
    std::optional<std::string> item;
    friend bool operator==(const VaultStamp&, const VaultStamp&) = default;
};

// The whole token list as one JSON blob in one generic-password item (service, account).
//
// Every change is one step among all processes that share the item: change() takes the item's
// lock (an flock, see platform::ItemLock), reads the stored list afresh, applies the change to
// it, writes it and lets go. Nothing another process saved in between is lost.
//
// It keeps a copy of the last blob it read or wrote, only to skip decoding a list that has not
// changed since; every call still asks the keychain.
class KeychainTokenStore {
public:
    KeychainTokenStore(std::shared_ptr<platform::Keychain> keychain, std::string service = defaultService(),
                       std::string account = defaultAccount());

    // The reverse-domain prefix of this build followed by ".authenticator.tokens".
    static std::string defaultService();
    static std::string defaultAccount() { return "vault"; }

    const std::string& service() const { return service_; }
    const std::string& account() const { return account_; }
    const std::shared_ptr<platform::Keychain>& keychain() const { return keychain_; }

    // The stored list in stored order; empty when there is no item or it holds no data. Throws
    // KeychainTokenStoreError for any other status, and otp::TokenDecodingError, unchanged, when
    // the blob is not a list of valid records: nothing is skipped or repaired. When the keychain
    // holds several items for the vault, the union of the readable ones (writes nothing).
    std::vector<otp::AuthToken> load() const;

    // What a read of the vault found besides the list.
    struct Loaded {
        std::vector<otp::AuthToken> tokens;
        std::optional<std::string> note; // several items were merged into one, and where the rest went
    };
    // load(), and when several items hold the vault, merges them into one first (under the lock):
    // union by token id, the highest counter winning; every other item's blob is kept as a
    // recovery item, which the note names.
    Loaded loadMerged() const;

    // Writes the complete list: updates the item, or adds it when there is none. Throws
    // otp::TokenEncodingError before writing anything, or KeychainTokenStoreError. Takes no
    // lock: change() is the way to change a list that others may share.
    void save(const std::vector<otp::AuthToken>& tokens) const;

    // What to do when the stored blob cannot be decoded.
    enum class Unreadable {
        fail,     // throw the decoding error, write nothing
        setAside, // keep the blob as a recovery item and start from an empty list
    };
    // Called with the list as stored; changes it in place and returns whether to write it.
    // Whatever it throws comes out of change() with nothing written.
    using Operation = std::function<bool(std::vector<otp::AuthToken>& stored)>;
    struct Changed {
        std::vector<otp::AuthToken> tokens; // the list as it is stored now
        bool written = false;
        std::optional<std::string> note; // a blob set aside, duplicates merged
        // The vault's stamp right after the write, lock still held. With a lock, only its change
        // counter: asking the keychain for the item's stamp would cost a round trip per change,
        // and the counter already tells this write from any later one.
        VaultStamp stamp;
    };
    // Lock, read afresh, apply, write, unlock. Throws VaultLockError when the lock is not had
    // within the bound (nothing read or written), KeychainTokenStoreError, otp::TokenDecodingError
    // (with Unreadable::fail) and whatever `operation` throws.
    Changed change(const Operation& operation, Unreadable unreadable = Unreadable::fail) const;

    // How long change() waits for another process's change to end: 10 seconds.
    static constexpr std::chrono::milliseconds defaultLockBound{10'000};
    void setLockBound(std::chrono::milliseconds bound) { lockBound_ = bound; }

    // The vault's stamp now (see VaultStamp).
    VaultStamp changeStamp() const;

    // The stored blob as it is, without decoding it; nothing when there is no item or no data.
    // Throws KeychainTokenStoreError.
    std::optional<SecureBytes> loadBlob() const;

    // Keeps a blob in a new item of the same service next to the vault ("vault.recovered.1",
    // then .2 and so on, never replacing one) and returns that item's account. Throws
    // KeychainTokenStoreError.
    std::string keepRecoveryCopy(const SecureBytes& blob) const;
    // The accounts of the recovery items that exist now, in order. Throws KeychainTokenStoreError.
    std::vector<std::string> recoveryItems() const;
    // The blob of a recovery item; nothing when there is none of that name. Throws
    // KeychainTokenStoreError, or std::invalid_argument for a name that is not a recovery item's.
    std::optional<SecureBytes> loadRecoveryItem(const std::string& account) const;
    void removeRecoveryItem(const std::string& account) const;
    bool isRecoveryItem(const std::string& account) const;

    // Where the vault is kept, for messages (the file backend's path); empty when nothing to name.
    std::string location() const;

private:
    platform::KeychainQuery query(const std::string& account) const;
    [[noreturn]] void fail(platform::KeychainStatus status) const;
    std::vector<otp::AuthToken> decode(const SecureBytes& blob) const;
    void write(const SecureBytes& blob, bool replaceDuplicates) const;

    std::shared_ptr<platform::Keychain> keychain_;
    std::string service_;
    std::string account_;
    std::chrono::milliseconds lockBound_ = defaultLockBound;
    // The last blob read or written and its list: decoding a thousand tokens costs more than
    // reading them, and most reads find the list as it was.
    mutable std::optional<SecureBytes> cachedBlob_;
    mutable std::vector<otp::AuthToken> cachedTokens_;
};

// Merges lists read from several items of one vault: every token id once, in the order of first
// appearance; where an id appears more than once, the record with the highest counter (the
// first of equals), so that no counter value is handed out twice.
std::vector<otp::AuthToken> mergeTokenLists(const std::vector<std::vector<otp::AuthToken>>& lists);

// Item names for messages: "a", "a" and "b", "a", "b" and "c".
std::string quotedList(const std::vector<std::string>& names);

} // namespace kestrivane::vault
