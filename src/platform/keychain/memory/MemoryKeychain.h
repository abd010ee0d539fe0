#pragma once

#include "platform/keychain/Keychain.h"

#include <map>
#include <optional>
#include <string>
#include <tuple>

namespace kestrivane::platform {

// A keychain that lives only as long as the object: for tests of the stores' logic. Any kind of
// call can be made to fail with a chosen status, and every call is counted, so that a test can
// check that an operation wrote nothing.
class MemoryKeychain : public Keychain {
public:
    enum class Call { copy, update, add, remove };

    KeychainCopyResult copy(const KeychainQuery& query) override;
    KeychainStatus update(const KeychainQuery& query, const SecureBytes& data) override;
    KeychainStatus add(const KeychainQuery& query, const SecureBytes& data) override;
    KeychainStatus remove(const KeychainQuery& query) override;
    std::string backendName() const override { return "memory"; }
    // Counts the writes of the item, put() included.
    std::optional<std::string> itemStamp(const KeychainQuery& query) override;

    // Every later call of that kind answers `status` and changes nothing, until cleared.
    void failCalls(Call call, KeychainStatus status);
    void clearFailures();

    // How many calls of that kind were made (failed ones included).
    int callCount(Call call) const;

    // Direct access to the stored items, bypassing failures and counts.
    void put(const KeychainQuery& query, std::string_view data);
    std::optional<std::string> peek(const KeychainQuery& query) const;
    std::size_t itemCount() const { return items_.size(); }

private:
    using Key = std::tuple<KeychainItemClass, std::string, std::string>;
    static Key keyOf(const KeychainQuery& query) { return {query.itemClass, query.service, query.account}; }
    std::optional<KeychainStatus> failure(Call call);

    std::map<Key, SecureBytes> items_;
    std::map<Call, KeychainStatus> failures_;
    std::map<Call, int> counts_;
    std::uint64_t writes_ = 0;
    std::map<Key, std::uint64_t> written_; // the write count when each item last changed
};

} // namespace kestrivane::platform
