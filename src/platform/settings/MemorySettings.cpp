/*
 * Keeps settings in a sorted map and models the exclusive hold as a shared flag: tryLock raises it
 * and destroying the returned hold lowers it. Reads and writes do not consult the flag, so a hold
 * does not block them.
 */
#include "platform/settings/MemorySettings.h"

namespace kestrivane::platform {

std::optional<std::string> MemorySettings::string(std::string_view key) const {
    const auto found = values_.find(key);
    if (found == values_.end())
        return std::nullopt;
    return found->second;
}

void MemorySettings::setString(std::string_view key, std::string_view value) {
    values_.insert_or_assign(std::string(key), std::string(value));
}

void MemorySettings::remove(std::string_view key) {
    const auto found = values_.find(key);
    if (found != values_.end())
        values_.erase(found);
}

void MemorySettings::apply(std::span<const SettingChange> changes) {
    for (const SettingChange& change : changes) {
        // A present but empty string is stored; only nullopt removes the key.
        if (change.value)
            setString(change.key, *change.value);
        else
            remove(change.key);
    }
}

std::unique_ptr<SettingsLock> MemorySettings::tryLock() {
    struct Hold final : SettingsLock {
        // Shared with the store, so a hold that outlives it still has a flag to clear.
        std::shared_ptr<bool> flag;
        explicit Hold(std::shared_ptr<bool> held)
            : flag(std::move(held)) {
            *flag = true;
        }
        ~Hold() override { *flag = false; }
    };
    if (*locked_)
        return nullptr;
    return std::make_unique<Hold>(locked_);
}

} // namespace kestrivane::platform
