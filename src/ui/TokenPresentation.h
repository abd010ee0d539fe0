#pragma once

#include "otp/AuthToken.h"
#include "otp/OTPGenerator.h"

#include <cstdint>
#include <string>

namespace kestrivane::ui {

// What one row shows for a token at one moment. Computed afresh for every render; a code that
// cannot be made shows as the placeholder and is not reported.
struct TokenPresentation {
    std::string code;        // the digits to copy, or "------"
    std::string displayCode; // 6 characters as two groups of three, anything else unchanged
    bool codeFailed = false;
    std::int64_t secondsRemaining = 0;
    bool urgent = false; // a time-based token in its last seconds

    static TokenPresentation of(const otp::AuthToken& token, otp::UnixTime at);

    // How many presentations (one code generation each) have been computed in this process:
    // the benchmarks read it to show that a tick costs the visible rows only. Main thread.
    static std::uint64_t computed();
};

inline constexpr const char* codePlaceholder = "------";
inline constexpr std::int64_t urgentSeconds = 5;

// "123456" becomes "123 456"; codes of other lengths are returned as they are.
std::string groupedCode(const std::string& code);

} // namespace kestrivane::ui
