#pragma once

#include "common/Error.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrivane::otp {

// A 128-bit identity. Written in the canonical 8-4-4-4-12 form, upper case; read in either case.
struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    // A fresh random (version 4) UUID.
    static Uuid random();
    // The UUID of a canonical 36-character text, or nothing when the text is not one.
    static std::optional<Uuid> fromString(std::string_view text);
    std::string toString() const; // upper case
    std::string toLowerString() const;

    friend bool operator==(const Uuid&, const Uuid&) = default;
};

// One one-time-password token. A plain value; every field is writable.
struct AuthToken {
    enum class Kind { totp, hotp };
    enum class Algorithm { sha1, sha256, sha512 };

    Uuid id;
    Kind kind = Kind::totp;
    std::string issuer;       // UTF-8, may be empty
    std::string account;      // UTF-8, may be empty
    std::string secretBase32; // stored upper-cased and without spaces by its creators
    Algorithm algorithm = Algorithm::sha1;
    std::int64_t digits = 6;
    std::int64_t period = 30;
    std::uint64_t counter = 0;
    double createdAt = 0; // seconds since 2001-01-01T00:00:00Z, with its fraction

    // The issuer, or "Token" when it is empty (zero characters).
    std::string displayIssuer() const;
    // The account, or "Account" when it is empty.
    std::string displayAccount() const;

    // Equal when all ten fields are equal; identity is id alone.
    friend bool operator==(const AuthToken&, const AuthToken&) = default;
};

inline constexpr std::array allKinds{AuthToken::Kind::totp, AuthToken::Kind::hotp};
inline constexpr std::array allAlgorithms{AuthToken::Algorithm::sha1, AuthToken::Algorithm::sha256,
                                          AuthToken::Algorithm::sha512};

std::string_view rawValue(AuthToken::Kind kind);           // "totp", "hotp"
std::string_view rawValue(AuthToken::Algorithm algorithm); // "SHA1", "SHA256", "SHA512"
// Exact, case-sensitive conversions from raw values.
std::optional<AuthToken::Kind> kindFromRawValue(std::string_view raw);
std::optional<AuthToken::Algorithm> algorithmFromRawValue(std::string_view raw);

// Seconds between the Unix epoch and 2001-01-01T00:00:00Z, the reference date of createdAt.
inline constexpr double referenceDateOffset = 978307200.0;

// A stored list that cannot be decoded. Its description says what was wrong and where.
class TokenDecodingError : public Error {
public:
    using Error::Error;
};

// A list that cannot be written: a text field that is not UTF-8, or a createdAt that is not a
// finite number. Writing it anyway would store a list that can no longer be read back.
class TokenEncodingError : public Error {
public:
    using Error::Error;
};

// The stored list: a compact JSON array of token records, "/" written as "\/", UTF-8.
// Throws TokenEncodingError rather than write what decodeTokenList could not read.
std::string encodeTokenList(const std::vector<AuthToken>& tokens);
// The whole list, or TokenDecodingError: one undecodable record fails the whole list. Every key
// is required and strictly typed: integers must be written as JSON integers (6.0 is not 6), and
// createdAt may be any number that fits a double.
std::vector<AuthToken> decodeTokenList(std::string_view json);

} // namespace kestrivane::otp
