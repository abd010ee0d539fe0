/*
 * Converts between bytes, hex and plain text, so that test vectors can be written and failures
 * read as strings.
 */
#pragma once

#include "platform/crypto/Bytes.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace kestrivane::crypto::test {

inline Bytes fromHex(std::string_view hex) {
    if (hex.size() % 2 != 0)
        throw std::invalid_argument("odd hex length");
    Bytes bytes;
    // Two digits make one byte, so "fbff" gives 0xfb and 0xff, and empty text gives no bytes.
    for (std::size_t i = 0; i < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return bytes;
}

inline std::string toHex(const Bytes& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (const auto byte : bytes) {
        // High half first: 0xfb gives "f", then "b".
        hex += digits[byte >> 4];
        hex += digits[byte & 0xF];
    }
    return hex;
}

inline Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

} // namespace kestrivane::crypto::test
