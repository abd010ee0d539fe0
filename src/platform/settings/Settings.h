#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrivane::platform {

// One change of a batch: set the key to the value, or remove it when there is no value.
struct SettingChange {
    std::string key;
    std::optional<std::string> value;
};

// An exclusive hold on the settings across processes, for a sequence of reads and writes that
// must not interleave with another such sequence (an enrolment). Released when destroyed, and by
// the system when the holding process ends, however it ends.
class SettingsLock {
public:
    virtual ~SettingsLock() = default;
};

// A persistent store of string values by key (the enrolment settings). Writes take effect
// at once and survive the process. A backend that cannot read or write its storage throws a
// PlatformError rather than answering "absent" or taking a lost write for done.
class Settings {
public:
    virtual ~Settings() = default;
    virtual std::optional<std::string> string(std::string_view key) const = 0;
    virtual void setString(std::string_view key, std::string_view value) = 0;
    virtual void remove(std::string_view key) = 0;

    // Makes every change of the batch or none of them: readers, in this process or another, and
    // whatever is left after a crash, see the settings from before or from after, never a mix.
    virtual void apply(std::span<const SettingChange> changes) = 0;

    // The exclusive hold, when nobody else has it; none while another holder (in this process or
    // another) has it. Throws a PlatformError when the hold cannot be taken at all.
    virtual std::unique_ptr<SettingsLock> tryLock() = 0;
};

} // namespace kestrivane::platform
