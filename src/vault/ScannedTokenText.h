#pragma once

#include <algorithm>
#include <cctype>
#include <string_view>

// What a QR code scanned for the add-token form must hold: an otpauth:// link (or a transfer code,
// otpauth-migration://, which the URI field takes too), which then takes the form's "Import URI"
// path with its messages. Any other text is refused with this message.
namespace kestrivane::vault {

inline constexpr std::string_view notAnOtpauthLinkMessage = "The QR code does not contain an otpauth:// link.";

// True when the text, white space at its start aside, begins with "otpauth://" or
// "otpauth-migration://" (a scheme is case-insensitive).
inline bool isOtpauthLink(std::string_view text) {
    const auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    const auto startsWith = [text](std::string_view prefix) {
        return text.size() >= prefix.size() &&
               std::equal(prefix.begin(), prefix.end(), text.begin(),
                          [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
    };
    return startsWith("otpauth://") || startsWith("otpauth-migration://");
}

} // namespace kestrivane::vault
