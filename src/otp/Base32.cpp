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

// Appends 5 bits per character; a byte is complete whenever 8 or more bits are pending. The
// accumulator is never masked: only its low 12 bits are ever read.
class BitWriter {
public:
    explicit BitWriter(SecureBytes& out)
        : out_(out) {}
    void add(std::int8_t value) {
        accumulator_ = (accumulator_ << 5) | static_cast<std::uint64_t>(value);
        bits_ += 5;
        if (bits_ >= 8) {
            bits_ -= 8;
            out_.data()[written_++] = static_cast<std::uint8_t>(accumulator_ >> bits_);
        }
    }

private:
    SecureBytes& out_;
    std::uint64_t accumulator_ = 0;
    int bits_ = 0;
    std::size_t written_ = 0;
};

// Full Unicode path: upper-case, drop spaces and "=", then walk user-perceived characters.
SecureBytes decodeUnicode(std::string_view text) {
    std::string upper = unicode::toUpper(text);
    std::erase_if(upper, isDropped);
    std::vector<std::string> characters = unicode::graphemeClusters(upper);
    for (const std::string& character : characters)
        if (character.size() != 1 || values[static_cast<unsigned char>(character[0])] < 0)
            throw Base32Error(character);
    SecureBytes out(characters.size() * 5 / 8);
    BitWriter writer(out);
    for (const std::string& character : characters)
        writer.add(values[static_cast<unsigned char>(character[0])]);
    explicit_bzero(upper.data(), upper.size());
    for (std::string& character : characters)
        explicit_bzero(character.data(), character.size());
    return out;
}

} // namespace

SecureBytes Base32::decode(std::string_view text) {
    if (!unicode::isAscii(text))
        return decodeUnicode(text);

    // ASCII: upper-casing changes only letters, and every character is its own user-perceived
    // character except a carriage return followed by a line feed.
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (isDropped(c))
            continue;
        if (values[static_cast<unsigned char>(c)] < 0) {
            std::string character(1, c);
            if (c == '\r') {
                std::size_t next = i + 1;
                while (next < text.size() && isDropped(text[next]))
                    ++next;
                if (next < text.size() && text[next] == '\n')
                    character += '\n';
            }
            throw Base32Error(character);
        }
        ++count;
    }
    SecureBytes out(count * 5 / 8);
    BitWriter writer(out);
    for (const char c : text)
        if (!isDropped(c))
            writer.add(values[static_cast<unsigned char>(c)]);
    return out;
}

} // namespace kestrivane::otp
