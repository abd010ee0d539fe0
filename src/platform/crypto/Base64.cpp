/*
 * Converts bytes to Base64 text and back, in the standard and the URL-safe alphabet. The standard
 * pair does the bit work, while the URL-safe pair swaps two characters and adjusts the fill around
 * it, so both follow the same decoding rules. Refused text gives an empty optional, not an
 * exception.
 */
#include "platform/crypto/Base64.h"

#include <array>

namespace kestrivane::crypto {
namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverts the alphabet at compile time: "B" maps to 1 and "/" to 63. Other characters get -1,
// because 0 is already the value of "A".
constexpr std::array<int, 256> makeDecodeTable() {
    std::array<int, 256> table{};
    for (auto& entry : table)
        entry = -1;
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    return table;
}

constexpr std::array<int, 256> decodeTable = makeDecodeTable();

} // namespace

std::string base64Encode(std::span<const std::uint8_t> bytes) {
    std::string text;
    // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Packs three bytes into 24 bits, first byte highest, and cuts them into four 6-bit
        // indexes: 4D 61 6E gives 19, 22, 5, 46, which is "TWFu".
        const std::uint32_t group =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        text += alphabet[(group >> 18) & 0x3F];
        text += alphabet[(group >> 12) & 0x3F];
        text += alphabet[(group >> 6) & 0x3F];
        text += alphabet[group & 0x3F];
    }
    const std::size_t rest = bytes.size() - i;
    // A single byte fills two characters, the second padded with four zero bits: 4D becomes
    // "TQ==".
    if (rest == 1) {
        const std::uint32_t group = std::uint32_t{bytes[i]} << 16;
        text += alphabet[(group >> 18) & 0x3F];
        text += alphabet[(group >> 12) & 0x3F];
        text += "==";
    } else if (rest == 2) {
        const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
        text += alphabet[(group >> 18) & 0x3F];
        text += alphabet[(group >> 12) & 0x3F];
        text += alphabet[(group >> 6) & 0x3F];
        text += '=';
    }
    return text;
}

std::optional<Bytes> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::size_t padding = 0;
    // Counting may reach three, one more than is allowed, so that "A===" is caught by the check
    // below.
    while (padding < text.size() && padding < 3 && text[text.size() - 1 - padding] == '=')
        ++padding;
    if (padding > 2)
        return std::nullopt;
    const std::string_view body = text.substr(0, text.size() - padding);

    Bytes bytes;
    bytes.reserve(body.size() * 3 / 4);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (const char c : body) {
        // The cast matters where char is signed: a byte from 0x80 up would otherwise give a
        // negative index.
        const int value = decodeTable[static_cast<unsigned char>(c)];
        if (value < 0) // any other character, including an "=" before the end
            return std::nullopt;
        // The buffer is never cleared. At most 6 unread bits remain between rounds, older ones
        // shift out at the top, and the 0xFF mask hides those already written.
        buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xFF));
        }
    }
    return bytes;
}

std::string base64urlEncode(std::span<const std::uint8_t> bytes) {
    std::string text = base64Encode(bytes);
    while (!text.empty() && text.back() == '=')
        text.pop_back();
    for (char& c : text) {
        if (c == '+')
            c = '-';
        else if (c == '/')
            c = '_';
    }
    return text;
}

std::optional<Bytes> base64urlDecode(std::string_view text) {
    std::string standard(text);
    for (char& c : standard) {
        if (c == '-')
            c = '+';
        else if (c == '_')
            c = '/';
    }
    // A length of 4n + 1 ends up with three "=" and is refused by base64Decode(); text that still
    // has its fill passes unchanged.
    while (standard.size() % 4 != 0)
        standard += '=';
    return base64Decode(standard);
}

} // namespace kestrivane::crypto
