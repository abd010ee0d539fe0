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

} // namespace kestrivane::platform
