#pragma once

#include "platform/settings/Settings.h"

#include <functional>
#include <map>
#include <string>

namespace kestrivane::platform {

// Settings kept in memory, for tests and for runs that must not touch the disk.
class MemorySettings final : public Settings {
public:
    std::optional<std::string> string(std::string_view key) const override;
    void setString(std::string_view key, std::string_view value) override;
    void remove(std::string_view key) override;

    // Every stored key and value, for tests that check what a flow wrote.
    const std::map<std::string, std::string, std::less<>>& values() const { return values_; }

private:
    std::map<std::string, std::string, std::less<>> values_;
};

} // namespace kestrivane::platform
