#pragma once

#include <string>
#include <string_view>
#include <vector>

// Unicode text helpers of the OTP engine, on UTF-8. ASCII text (the normal case for secrets and
// URIs) never reaches ICU.
namespace kestrivane::otp::unicode {

bool isAscii(std::string_view text);

// Full Unicode upper-case mapping (root locale: "ß" becomes "SS", "é" becomes "É"). Bytes that
// are not UTF-8 become U+FFFD.
std::string toUpper(std::string_view text);

// The user-perceived characters (extended grapheme clusters) of a UTF-8 text, in order. Bytes
// that are not UTF-8 become U+FFFD.
std::vector<std::string> graphemeClusters(std::string_view text);

// Whether a whole byte string is well-formed UTF-8.
bool isValidUtf8(std::string_view bytes);

} // namespace kestrivane::otp::unicode
