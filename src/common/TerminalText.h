#pragma once

#include <string>
#include <string_view>

namespace kestrivane {

// Whether a character would act on a terminal or on the reader instead of being read: the C0
// controls (line feed and tab included, so that a value cannot start a row or a column of its
// own), DEL, the C1 controls (U+009B is a CSI on its own), the bidirectional controls that
// reorder what follows (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069), the line and
// paragraph separators, and the zero-width characters that hide inside a name (U+200B to U+200D,
// U+FEFF).
constexpr bool isHiddenOnTerminal(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

// How terminalSafe() writes a character it escapes.
enum class EscapeNotation {
    unicode, // "U+001B", "U+202E": for text read by a person
    json,    // "\u001b", "\u202e": for a JSON text, in which such a character can only stand
             // inside a string, so that the escaped text is the same JSON value
};

// Text of outside origin (a token's issuer or account, a broker's field or error text, a stored
// setting, a message quoting input) made safe to print on a terminal: every character above is
// written visibly as "U+" and four upper-case hexadecimal digits ("U+001B", "U+202E"), every
// byte that is not part of well-formed UTF-8 becomes U+FFFD, and everything else stays as it is.
// The result holds none of those characters, so escaping it again changes nothing. A literal
// "U+001B" in the text is not told apart from an escaped ESC: the aim is that nothing can act on
// the terminal, not a reversible encoding (JSON output is that, with EscapeNotation::json).
inline std::string terminalSafe(std::string_view text, EscapeNotation notation = EscapeNotation::unicode) {
    const char* hex = notation == EscapeNotation::json ? "0123456789abcdef" : "0123456789ABCDEF";
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string shown;
    shown.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The length and the smallest value of the sequence this byte begins (RFC 3629).
        std::size_t length = 0;
        char32_t c = 0;
        char32_t smallest = 0;
        if (lead < 0x80) {
            length = 1;
            c = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            c = lead & 0x1F;
            smallest = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            c = lead & 0x0F;
            smallest = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            c = lead & 0x07;
            smallest = 0x10000;
        }
        bool valid = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3F);
        }
        valid = valid && c >= smallest && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
        if (!valid) {
            shown += replacement;
            ++i;
            continue;
        }
        if (isHiddenOnTerminal(c)) {
            shown += notation == EscapeNotation::json ? "\\u" : "U+";
            for (int shift = 12; shift >= 0; shift -= 4)
                shown += hex[(c >> shift) & 0xF];
        } else {
            shown.append(text.substr(i, length));
        }
        i += length;
    }
    return shown;
}

} // namespace kestrivane
