#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrivane {

// The value of one hexadecimal digit of either case, or -1 for any other character.
constexpr int hexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Undoes RFC 3986 percent-encoding: each "%" and the two hexadecimal digits after it become the
// byte they write, every other character stays as it is ("+" included). None when a "%" is not
// followed by two hexadecimal digits. The bytes are not checked to be UTF-8: the otpauth reader
// and the broker links each check them with their own validator.
inline std::optional<std::string> percentDecodedBytes(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size())
            return std::nullopt;
        const int high = hexDigitValue(text[i + 1]);
        const int low = hexDigitValue(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        decoded.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return decoded;
}

} // namespace kestrivane
