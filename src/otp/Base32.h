#pragma once

#include "common/Error.h"
#include "common/SecureBytes.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kestrivane::otp {

// A character outside the Base32 alphabet. Carries the offending user-perceived character
// (after upper-casing) as UTF-8 text.
class Base32Error : public Error {
public:
    enum class Case { invalidCharacter };

    explicit Base32Error(std::string character)
        : Error("Invalid Base32 character: " + character)
        , character_(std::move(character)) {}

    Case errorCase() const { return Case::invalidCharacter; }
    const std::string& character() const { return character_; }

private:
    std::string character_;
};

// Lenient RFC 4648 Base32 (the standard alphabet, not the hex one), as token secrets are
// written by people and services: letter case does not matter, spaces and "=" are dropped
// wherever they stand, any length is accepted and leftover bits are discarded.
class Base32 {
public:
    // The decoded bytes (possibly none) of a UTF-8 text. Throws Base32Error on the first
    // character outside the alphabet after full Unicode upper-casing ("ß" counts as "SS").
    // Bytes that are not UTF-8 are reported as U+FFFD.
    static SecureBytes decode(std::string_view text);
    // RFC 4648 Base32 of the bytes in upper case, without "=" fill (as otpauth URIs and the
    // files of other authenticators write secrets).
    static std::string encode(std::span<const std::uint8_t> bytes);
};

} // namespace kestrivane::otp
