#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrivane::platform {

// A persistent store of string values by key (the enrolment settings). Writes take effect
// at once and survive the process. A backend that cannot read or write its storage throws a
// PlatformError rather than answering "absent" or taking a lost write for done.
class Settings {
public:
    virtual ~Settings() = default;
    virtual std::optional<std::string> string(std::string_view key) const = 0;
    virtual void setString(std::string_view key, std::string_view value) = 0;
    virtual void remove(std::string_view key) = 0;
};

} // namespace kestrivane::platform
