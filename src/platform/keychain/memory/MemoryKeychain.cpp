/*
 * Keeps the items in a map keyed by class, service and account, and answers with the keychain's
 * own status codes. The four keychain operations pass through failure() first, so a chosen failure
 * ends the call before any item is touched. Changes draw their numbers from one shared write
 * count, which itemStamp() reports per item.
 */
#include "platform/keychain/memory/MemoryKeychain.h"

namespace kestrivane::platform {

// The count goes up before the failure is looked up, so a call made to fail is counted too.
// Nothing returned means the caller carries on.
std::optional<KeychainStatus> MemoryKeychain::failure(Call call) {
    ++counts_[call];
    if (auto it = failures_.find(call); it != failures_.end())
        return it->second;
    return std::nullopt;
}

KeychainCopyResult MemoryKeychain::copy(const KeychainQuery& query) {
    if (auto status = failure(Call::copy))
        return {*status, std::nullopt};
    auto it = items_.find(keyOf(query));
    if (it == items_.end())
        return {keychainItemNotFound, std::nullopt};
    return {keychainSuccess, it->second.clone()};
}

KeychainStatus MemoryKeychain::update(const KeychainQuery& query, const SecureBytes& data) {
    if (auto status = failure(Call::update))
        return *status;
    auto it = items_.find(keyOf(query));
    if (it == items_.end())
        return keychainItemNotFound;
    it->second = data.clone();
    // The count is shared by all items: put A, put B, update A leaves A at 3 and B at 2.
    written_[keyOf(query)] = ++writes_;
    return keychainSuccess;
}

KeychainStatus MemoryKeychain::add(const KeychainQuery& query, const SecureBytes& data) {
    if (auto status = failure(Call::add))
        return *status;
    // try_emplace leaves an existing item as it is, so a duplicate add changes neither the data
    // nor the stamp.
    auto [it, inserted] = items_.try_emplace(keyOf(query), data.clone());
    if (inserted)
        written_[keyOf(query)] = ++writes_;
    return inserted ? keychainSuccess : keychainDuplicateItem;
}

KeychainStatus MemoryKeychain::remove(const KeychainQuery& query) {
    if (auto status = failure(Call::remove))
        return *status;
    // The entry outlives the erased item, so a stamp never returns to an earlier value: add gives
    // 1, remove 2, add again 3.
    written_[keyOf(query)] = ++writes_;
    return items_.erase(keyOf(query)) == 1 ? keychainSuccess : keychainItemNotFound;
}

void MemoryKeychain::failCalls(Call call, KeychainStatus status) {
    failures_[call] = status;
}

void MemoryKeychain::clearFailures() {
    failures_.clear();
}

int MemoryKeychain::callCount(Call call) const {
    auto it = counts_.find(call);
    return it == counts_.end() ? 0 : it->second;
}

void MemoryKeychain::put(const KeychainQuery& query, std::string_view data) {
    items_.insert_or_assign(keyOf(query), SecureBytes(data));
    written_[keyOf(query)] = ++writes_;
}

std::optional<std::string> MemoryKeychain::itemStamp(const KeychainQuery& query) {
    // A failing read shows in the stamp, uncounted: watching is not reading.
    if (auto failing = failures_.find(Call::copy); failing != failures_.end())
        return "status " + std::to_string(failing->second);
    auto it = written_.find(keyOf(query));
    return std::to_string(it == written_.end() ? 0 : it->second);
}

std::optional<std::string> MemoryKeychain::peek(const KeychainQuery& query) const {
    auto it = items_.find(keyOf(query));
    if (it == items_.end())
        return std::nullopt;
    return std::string(it->second.view());
}

} // namespace kestrivane::platform
