/*
 * Keeps the token list as one encoded blob in a keychain item and repairs the case where several
 * items hold it. Plain reads go through load(), which writes nothing; change() does the full cycle
 * of lock, read, merge or set aside, operation, write and stamp, and loadMerged() uses it when it
 * finds duplicates. Blobs that would otherwise be lost are first copied to numbered recovery
 * items, which the last methods list, read and remove. The methods share a cache of the last blob
 * and its decoded tokens, which must be updated as a pair.
 */
#include "vault/KeychainTokenStore.h"

#include "platform/keychain/lock/ItemLock.h"

#include <cstring>
#include <stdexcept>
#include <string.h>
#include <unordered_map>

namespace kestrivane::vault {

using namespace platform;

namespace {

// Recovery copies are few (one per failed start); the bound only stops a keychain that answers
// "duplicate" to everything from looping for ever.
constexpr int maxRecoveryCopies = 1000;
// recoveryItems() looks this many numbers past the last one it found: an item imported and
// removed leaves a gap that the next recovery copy fills.
constexpr int recoveryGapTolerance = 4;

SecureBytes encode(const std::vector<otp::AuthToken>& tokens) {
    std::string json = otp::encodeTokenList(tokens);
    SecureBytes blob(json);
    explicit_bzero(json.data(), json.size()); // the list holds every secret
    return blob;
}

// The size test comes first so that memcmp is not called for empty blobs, whose data pointer may
// be null.
bool sameBytes(const SecureBytes& a, const SecureBytes& b) {
    return a.size() == b.size() && (a.size() == 0 || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

// 1000 ms gives "1 second", 2000 ms "2 seconds" and 1500 ms "1500 milliseconds".
std::string secondsText(std::chrono::milliseconds bound) {
    if (bound.count() % 1000 == 0)
        return std::to_string(bound.count() / 1000) + (bound.count() == 1000 ? " second" : " seconds");
    return std::to_string(bound.count()) + " milliseconds";
}

} // namespace

std::string KeychainTokenStoreError::explanation(KeychainStatus status, const std::string& detail) {
    switch (status) {
    case keychainInteractionNotAllowed:
        return "The keyring is locked. Unlock it with \"Unlock\" on the app's Codes tab, with \"kestrivane-auth "
               "unlock\" or with your desktop's keyring manager, then try again.";
    case keychainNotAvailable:
        return "No Secret Service answered on the session bus. Start the desktop's keyring (for example "
               "gnome-keyring-daemon), or keep the tokens in a file with KESTRIVANE_KEYCHAIN=file.";
    case keychainIOError:
        return detail.empty() ? "The keychain's storage could not be read or written."
                              : "The keychain's storage could not be read or written: " + detail + ".";
    case keychainParam:
        return "The keychain refused the request as malformed.";
    // Other statuses have no wording of their own, so the text is the keychain's detail as it
    // stands, which may be empty.
    default:
        return detail;
    }
}

// Three names become "a", "b" and "c"; a single name is only quoted, and an empty list gives an
// empty text.
std::string quotedList(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            text += i + 1 == names.size() ? " and " : ", ";
        text += "\"" + names[i] + "\"";
    }
    return text;
}

// Joins the lists by token id, in the order in which ids first appear. If an id has counter 3 in
// the first list and 5 in the second, the second token replaces the first in its place, because
// going back to 3 would repeat codes already used. On equal counters the earlier token stays.
std::vector<otp::AuthToken> mergeTokenLists(const std::vector<std::vector<otp::AuthToken>>& lists) {
    std::vector<otp::AuthToken> merged;
    std::unordered_map<std::string, std::size_t> position;
    for (const auto& list : lists) {
        for (const auto& token : list) {
            // merged.size() is the index the token gets if it is new; for a known id try_emplace
            // leaves the stored index alone.
            auto [it, inserted] = position.try_emplace(token.id.toString(), merged.size());
            if (inserted)
                merged.push_back(token);
            else if (token.counter > merged[it->second].counter)
                merged[it->second] = token;
        }
    }
    return merged;
}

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

// Never returns: keepRecoveryCopy() ends with this call and has no value to return after it.
void KeychainTokenStore::fail(KeychainStatus status) const {
    throw KeychainTokenStoreError::unexpectedStatus(status, keychain_->failureDetail());
}

std::optional<SecureBytes> KeychainTokenStore::loadBlob() const {
    KeychainCopyResult result = keychain_->copy(query(account_));
    if (result.status == keychainItemNotFound)
        return std::nullopt;
    if (result.status != keychainSuccess)
        fail(result.status);
    return std::move(result.data);
}

// The cache is matched on the blob's bytes, not on time, so a list changed by another program is
// decoded anew. When decoding throws, the previous blob and tokens stay together as they were.
std::vector<otp::AuthToken> KeychainTokenStore::decode(const SecureBytes& blob) const {
    if (cachedBlob_ && sameBytes(*cachedBlob_, blob))
        return cachedTokens_;
    std::vector<otp::AuthToken> tokens = otp::decodeTokenList(blob.view());
    cachedBlob_ = blob.clone();
    cachedTokens_ = tokens;
    return tokens;
}

// A missing item means an empty vault, not an error. With several items the readable ones are
// merged in memory only, bypassing the cache, since the merged list matches no stored blob.
std::vector<otp::AuthToken> KeychainTokenStore::load() const {
    KeychainCopyAllResult result = keychain_->copyAll(query(account_));
    if (result.status == keychainItemNotFound)
        return {};
    if (result.status != keychainSuccess)
        fail(result.status);
    if (result.items.size() == 1)
        return decode(result.items.front());
    std::vector<std::vector<otp::AuthToken>> lists;
    for (const auto& blob : result.items) {
        try {
            lists.push_back(otp::decodeTokenList(blob.view()));
        } catch (const otp::TokenDecodingError&) {
            // Kept as a recovery item by the merge that loadMerged() or the next change makes.
        }
    }
    if (lists.empty())
        return otp::decodeTokenList(result.items.front().view()); // throws the first one's error
    return mergeTokenLists(lists);
}

KeychainTokenStore::Loaded KeychainTokenStore::loadMerged() const {
    KeychainCopyAllResult result = keychain_->copyAll(query(account_));
    if (result.status == keychainSuccess && result.items.size() > 1) {
        // The operation alters nothing but returns true, so that the merged list is written.
        // change() reads again under the lock, so it copes with another program having merged the
        // items in the meantime.
        Changed merged = change([](std::vector<otp::AuthToken>&) { return true; });
        return {std::move(merged.tokens), std::move(merged.note)};
    }
    // A failed status above is not handled there; load() queries again and throws if the failure
    // persists.
    return {load(), std::nullopt};
}

// Updates first and adds only when there is no item yet, so the first save creates it.
// replaceDuplicates makes the blob take the place of all matching items instead of updating.
void KeychainTokenStore::write(const SecureBytes& blob, bool replaceDuplicates) const {
    KeychainQuery item = query(account_);
    KeychainStatus status =
        replaceDuplicates ? keychain_->replaceAll(item, blob) : keychain_->update(item, blob);
    if (status == keychainItemNotFound)
        status = keychain_->add(item, blob);
    if (status != keychainSuccess)
        fail(status);
}

// Writes the caller's list over the stored one without reading it or taking the lock; change() is
// the path that builds on what is stored. The cache follows only after the write succeeded.
void KeychainTokenStore::save(const std::vector<otp::AuthToken>& tokens) const {
    SecureBytes blob = encode(tokens);
    write(blob, false);
    cachedBlob_ = std::move(blob);
    cachedTokens_ = tokens;
}

KeychainTokenStore::Changed KeychainTokenStore::change(const Operation& operation,
                                                       Unreadable unreadable) const {
    // Declared at function scope so that the lock is held until the stamp has been read. It stays
    // empty for a keychain that names no lock file.
    std::optional<ItemLock> lock;
    if (std::filesystem::path file = keychain_->changeLockFile(query(account_)); !file.empty()) {
        lock = ItemLock::acquire(file, lockBound_);
        if (lock->outcome() == ItemLock::Outcome::busy)
            throw VaultLockError("Another program is changing the token list: its lock " + lock->detail() +
                                 " was not free within " + secondsText(lockBound_) +
                                 ". Nothing was changed.");
        if (!lock->held())
            throw VaultLockError("The token list's lock could not be taken (" + lock->detail() +
                                 "). Nothing was changed.");
    }

    // Has to follow the lock: a list read earlier could lack another program's change, and the
    // write below would then erase it.
    KeychainCopyAllResult read = keychain_->copyAll(query(account_));
    if (read.status != keychainSuccess && read.status != keychainItemNotFound)
        fail(read.status);

    Changed changed;
    std::vector<otp::AuthToken> tokens;
    std::vector<std::string> keptAside;
    std::vector<std::string> unreadableAside;
    if (read.items.size() == 1) {
        try {
            tokens = decode(read.items.front());
        } catch (const otp::TokenDecodingError& failure) {
            if (unreadable == Unreadable::fail)
                throw;
            // The copy is made before the new list is written. If it cannot be stored, this throws
            // and the unreadable blob remains the vault's item.
            std::string account = keepRecoveryCopy(read.items.front());
            changed.note = "The stored token list could not be read, so it was kept as the keychain item \"" +
                           account + "\" of \"" + service_ + "\" before the new list was saved. " +
                           failure.description();
        }
    } else if (read.items.size() > 1) {
        // Several items hold the vault (writers of an older version raced to create it): every
        // readable token is kept in one, and every other blob stays as a recovery item.
        std::vector<std::vector<otp::AuthToken>> lists;
        // Index of the first readable item, whose place the merged list takes. With item 0
        // unreadable and items 1 and 2 readable, kept is 1, and items 0 and 2 become recovery
        // copies.
        std::optional<std::size_t> kept;
        for (std::size_t i = 0; i < read.items.size(); ++i) {
            try {
                lists.push_back(otp::decodeTokenList(read.items[i].view()));
                if (!kept)
                    kept = i;
            } catch (const otp::TokenDecodingError&) {
                // True only at the last item when none could be decoded. Throwing in this loop,
                // before the next one starts, means no recovery copy has been written yet.
                if (unreadable == Unreadable::fail && i + 1 == read.items.size() && lists.empty())
                    throw;
            }
        }
        for (std::size_t i = 0; i < read.items.size(); ++i) {
            if (kept && i == *kept)
                continue;
            keptAside.push_back(keepRecoveryCopy(read.items[i]));
        }
        tokens = mergeTokenLists(lists);
        changed.note =
            "The keychain held " + std::to_string(read.items.size()) +
            " copies of the token list; their tokens were merged into one, and the other copies were "
            "kept as the keychain " +
            (keptAside.size() == 1 ? "item " : "items ") + quotedList(keptAside) + " of \"" + service_ +
            "\".";
    }

    // The operation edits tokens in place and returns whether to save them; on false the write is
    // skipped, but the tokens are still returned.
    changed.written = operation(tokens);
    if (changed.written) {
        SecureBytes blob = encode(tokens); // before anything is written: an encoding error stops here
        // Raised before the write: a writer killed after writing still leaves the counter raised.
        if (lock)
            lock->announceChange();
        // Several items were read, so all of them must be replaced; a plain update could leave
        // duplicates for the next read to merge again.
        write(blob, read.items.size() > 1);
        cachedBlob_ = std::move(blob);
        cachedTokens_ = tokens;
    }
    changed.tokens = std::move(tokens);
    // Read while the lock is still held, so the counter belongs to this change and not to a later
    // one by another program that takes the lock.
    if (lock)
        changed.stamp.changes = ItemLock::changeCounter(keychain_->changeLockFile(query(account_)));
    else
        changed.stamp = changeStamp();
    return changed;
}

VaultStamp KeychainTokenStore::changeStamp() const {
    KeychainQuery item = query(account_);
    VaultStamp stamp;
    if (std::filesystem::path file = keychain_->changeLockFile(item); !file.empty())
        stamp.changes = ItemLock::changeCounter(file);
    stamp.item = keychain_->itemStamp(item);
    return stamp;
}

// Relies on add() refusing a name that is taken, so an earlier copy is never overwritten: with 1
// and 2 in use the blob goes to 3. Any status other than a duplicate ends the search at once.
std::string KeychainTokenStore::keepRecoveryCopy(const SecureBytes& blob) const {
    for (int n = 1; n <= maxRecoveryCopies; ++n) {
        std::string account = account_ + ".recovered." + std::to_string(n);
        KeychainStatus status = keychain_->add(query(account), blob);
        if (status == keychainSuccess)
            return account;
        if (status != keychainDuplicateItem)
            fail(status);
    }
    fail(keychainDuplicateItem);
}

// Accepts the names keepRecoveryCopy() makes: the prefix, then one to four digits without a
// leading zero. With the account "tokens", "tokens.recovered.12" passes while
// "tokens.recovered.012" and "tokens.recovered." do not.
bool KeychainTokenStore::isRecoveryItem(const std::string& account) const {
    const std::string prefix = account_ + ".recovered.";
    if (!account.starts_with(prefix) || account.size() == prefix.size() || account.size() > prefix.size() + 4)
        return false;
    for (char c : account.substr(prefix.size()))
        if (c < '0' || c > '9')
            return false;
    return account[prefix.size()] != '0';
}

// Probes the numbers in order, since only single accounts are queried. A find resets the misses,
// so after item 1 the numbers 2 to 5 may be absent and item 6 is still found.
std::vector<std::string> KeychainTokenStore::recoveryItems() const {
    std::vector<std::string> found;
    for (int n = 1, misses = 0; n <= maxRecoveryCopies && misses <= recoveryGapTolerance; ++n) {
        std::string account = account_ + ".recovered." + std::to_string(n);
        KeychainCopyResult result = keychain_->copy(query(account));
        if (result.status == keychainItemNotFound) {
            ++misses;
            continue;
        }
        // Any other failure abandons the search, so that a partial list is not taken for a
        // complete one.
        if (result.status != keychainSuccess)
            fail(result.status);
        misses = 0;
        found.push_back(std::move(account));
    }
    return found;
}

std::optional<SecureBytes> KeychainTokenStore::loadRecoveryItem(const std::string& account) const {
    // Keeps callers from reaching the vault's own item, or any unrelated account, through the
    // recovery methods.
    if (!isRecoveryItem(account))
        throw std::invalid_argument(account);
    KeychainCopyResult result = keychain_->copy(query(account));
    if (result.status == keychainItemNotFound)
        return std::nullopt;
    if (result.status != keychainSuccess)
        fail(result.status);
    // An item found without data gives empty bytes, so that nullopt means only that the item is
    // missing.
    return result.data ? std::move(result.data) : std::optional<SecureBytes>(SecureBytes());
}

void KeychainTokenStore::removeRecoveryItem(const std::string& account) const {
    if (!isRecoveryItem(account))
        throw std::invalid_argument(account);
    KeychainStatus status = keychain_->remove(query(account));
    // An item that is already gone counts as removed, so repeating the call does no harm.
    if (status != keychainSuccess && status != keychainItemNotFound)
        fail(status);
}

std::string KeychainTokenStore::location() const {
    return keychain_->itemLocation(query(account_));
}

} // namespace kestrivane::vault
