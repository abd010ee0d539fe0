#pragma once

#include "platform/settings/Settings.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace kestrivane::platform {

// Settings kept in memory, for tests and for runs that must not touch the disk.
class MemorySettings final : public Settings {
public:
    std::optional<std::string> string(std::string_view key) const override;
    void setString(std::string_view key, std::string_view value) override;
    void remove(std::string_view key) override;
    void apply(std::span<const SettingChange> changes) override;
    // Held by one owner at a time within this object.
    std::unique_ptr<SettingsLock> tryLock() override;

    // Every stored key and value, for tests that check what a flow wrote.
    const std::map<std::string, std::string, std::less<>>& values() const { return values_; }

private:
    std::map<std::string, std::string, std::less<>> values_;
    std::shared_ptr<bool> locked_ = std::make_shared<bool>(false);
};

} // namespace kestrivane::platform
