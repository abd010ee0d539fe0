#include "otp/Base32.h"

#include "otp/Unicode.h"

#include <array>
#include <cstdint>

namespace kestrivane::otp {

namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// Value of each byte in the alphabet, or -1. Lower-case letters are listed too: on the ASCII path
// they stand for their upper-case forms, which saves upper-casing a copy of the secret.
constexpr std::array<std::int8_t, 256> values = [] {
    std::array<std::int8_t, 256> table{};
    table.fill(-1);
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
        if (alphabet[i] >= 'A' && alphabet[i] <= 'Z')
            table[static_cast<unsigned char>(alphabet[i] - 'A' + 'a')] = static_cast<std::int8_t>(i);
    }
    return table;
}();

bool isDropped(char c) {
    return c == ' ' || c == '=';
}

// Appends 5 bits per value; a byte is complete whenever 8 or more bits are pending. The
// accumulator is never masked: only its low 12 bits are ever read. `out` has room for
// 5 * count / 8 bytes, count being the number of values given. (The ASCII path below does the
// same inline.)
template <typename Values> void writeBits(const Values& valuesInOrder, std::uint8_t* out) {
    std::uint64_t accumulator = 0;
    unsigned bits = 0;
    for (const std::int8_t value : valuesInOrder) {
        accumulator = (accumulator << 5) | static_cast<std::uint64_t>(value);
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            *out++ = static_cast<std::uint8_t>(accumulator >> bits);
        }
    }
}

// Full Unicode path: upper-case, drop spaces and "=", then walk user-perceived characters.
SecureBytes decodeUnicode(std::string_view text) {
    std::string upper = unicode::toUpper(text);
    std::erase_if(upper, isDropped);
    std::vector<std::string> characters = unicode::graphemeClusters(upper);
    for (const std::string& character : characters)
        if (character.size() != 1 || values[static_cast<unsigned char>(character[0])] < 0)
            throw Base32Error(character);
    std::vector<std::int8_t> digits;
    digits.reserve(characters.size());
    for (const std::string& character : characters)
        digits.push_back(values[static_cast<unsigned char>(character[0])]);
    SecureBytes out(digits.size() * 5 / 8);
    writeBits(digits, out.data());
    explicit_bzero(digits.data(), digits.size());
    explicit_bzero(upper.data(), upper.size());
    for (std::string& character : characters)
        explicit_bzero(character.data(), character.size());
    return out;
}

} // namespace

SecureBytes Base32::decode(std::string_view text) {
    // ASCII (the normal case) needs no Unicode tables: upper-casing changes only letters, and
    // every character is its own user-perceived character except a carriage return followed by a
    // line feed. One pass checks and counts; the first byte outside ASCII hands the whole text to
    // the Unicode path, which also finds the first offending character on its own.
    std::size_t count = 0;
    std::size_t firstInvalid = std::string_view::npos;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (static_cast<unsigned char>(c) >= 0x80)
            return decodeUnicode(text);
        if (isDropped(c))
            continue;
        if (values[static_cast<unsigned char>(c)] < 0 && firstInvalid == std::string_view::npos)
            firstInvalid = i;
        ++count;
    }
    if (firstInvalid != std::string_view::npos) {
        std::string character(1, text[firstInvalid]);
        if (text[firstInvalid] == '\r') {
            std::size_t next = firstInvalid + 1;
            while (next < text.size() && isDropped(text[next]))
                ++next;
            if (next < text.size() && text[next] == '\n')
                character += '\n';
        }
        throw Base32Error(character);
    }
    SecureBytes out(count * 5 / 8);
    std::uint8_t* next = out.data();
    std::uint64_t accumulator = 0;
    unsigned bits = 0;
    for (const char c : text) {
        if (isDropped(c))
            continue;
        accumulator = (accumulator << 5) | static_cast<std::uint64_t>(values[static_cast<unsigned char>(c)]);
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            *next++ = static_cast<std::uint8_t>(accumulator >> bits);
        }
    }
    return out;
}

std::string Base32::encode(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.reserve((bytes.size() * 8 + 4) / 5);
    std::uint32_t accumulator = 0;
    unsigned bits = 0;
    for (const std::uint8_t byte : bytes) {
        accumulator = (accumulator << 8) | byte;
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            text += alphabet[(accumulator >> bits) & 0x1f];
        }
    }
    if (bits > 0)
        text += alphabet[(accumulator << (5 - bits)) & 0x1f];
    return text;
}

} // namespace kestrivane::otp
