/*
 * Trims UTF-8 text by decoding whole characters, first forwards and then backwards, and returns a
 * view into the caller's text. The backward pass stops where the forward pass ended, so text made
 * only of white space gives an empty view.
 */
#include "otp/Text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace kestrivane::otp {

namespace {

bool isWhitespaceOrNewline(UChar32 c) {
    switch (c) {
    case 0x09: // tab
    case 0x0A: // line feed
    case 0x0B: // vertical tab
    case 0x0C: // form feed
    case 0x0D: // carriage return
    case 0x20:
    case 0x85:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return c > 0x7F && u_charType(c) == U_SPACE_SEPARATOR;
    }
}

} // namespace

std::string_view trimWhitespaceAndNewlines(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        // ICU reports an ill-formed sequence as a negative value. Trimming stops before it, so its
        // bytes stay in the result.
        if (c < 0 || !isWhitespaceOrNewline(c))
            break;
        begin = next;
    }
    int32_t end = length;
    while (end > begin) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(s, begin, previous, c);
        if (c < 0 || !isWhitespaceOrNewline(c))
            break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

} // namespace kestrivane::otp
