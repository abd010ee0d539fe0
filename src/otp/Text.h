#pragma once

#include <string_view>

namespace kestrivane::otp {

// The text without white space and line breaks at either end: the characters of Unicode category
// Zs (the space, the no-break space and the other space separators) and tab, line feed, vertical
// tab, form feed, carriage return, U+0085, U+2028 and U+2029. Inner white space stays. Works on
// UTF-8; a byte that is not part of well-formed UTF-8 is not white space.
std::string_view trimWhitespaceAndNewlines(std::string_view text);

} // namespace kestrivane::otp
