#include "otp/AuthToken.h"

#include <cerrno>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <sys/random.h>

namespace kestrivane::otp {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isHyphenPosition(std::size_t i) {
    return i == 8 || i == 13 || i == 18 || i == 23;
}

std::string formatUuid(const Uuid& uuid, const char* digits) {
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < uuid.bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += digits[uuid.bytes[i] >> 4];
        text += digits[uuid.bytes[i] & 0x0f];
    }
    return text;
}

// Reading the stored list. Messages name the record (counted from 1) and the key, never a value:
// a value may be a secret.
using Json = nlohmann::json;

[[noreturn]] void failRecord(std::size_t index, const std::string& what) {
    throw TokenDecodingError("Token record " + std::to_string(index + 1) + " " + what);
}

class RecordReader {
public:
    RecordReader(const Json& record, std::size_t index)
        : record_(record)
        , index_(index) {}

    const Json& field(const char* key) const {
        auto it = record_.find(key);
        if (it == record_.end())
            failRecord(index_, std::string("has no \"") + key + "\" key.");
        return *it;
    }
    [[noreturn]] void fail(const char* key, const char* expectation) const {
        failRecord(index_, std::string("is invalid: \"") + key + "\" must be " + expectation + ".");
    }

    std::string string(const char* key) const {
        const Json& value = field(key);
        if (!value.is_string())
            fail(key, "a string");
        return value.get<std::string>();
    }
    std::int64_t signedInteger(const char* key) const {
        const Json& value = field(key);
        if (value.is_number_unsigned()) {
            const auto number = value.get<std::uint64_t>();
            if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return static_cast<std::int64_t>(number);
        } else if (value.is_number_integer()) {
            return value.get<std::int64_t>();
        }
        fail(key, "an integer in the signed 64-bit range");
    }
    std::uint64_t unsignedInteger(const char* key) const {
        const Json& value = field(key);
        if (value.is_number_unsigned())
            return value.get<std::uint64_t>();
        if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
            return static_cast<std::uint64_t>(value.get<std::int64_t>());
        fail(key, "an integer from 0 to 18446744073709551615");
    }
    double number(const char* key) const {
        const Json& value = field(key);
        if (!value.is_number())
            fail(key, "a number");
        const auto number = value.get<double>();
        if (!std::isfinite(number))
            fail(key, "a number within the range of a double");
        return number;
    }

private:
    const Json& record_;
    std::size_t index_;
};

AuthToken decodeRecord(const Json& record, std::size_t index) {
    if (!record.is_object())
        failRecord(index, "is not a JSON object.");
    const RecordReader reader(record, index);
    AuthToken token;
    const std::optional<Uuid> id = Uuid::fromString(reader.string("id"));
    if (!id)
        reader.fail("id", "a UUID of 36 characters");
    token.id = *id;
    const std::optional<AuthToken::Kind> kind = kindFromRawValue(reader.string("kind"));
    if (!kind)
        reader.fail("kind", "\"totp\" or \"hotp\"");
    token.kind = *kind;
    token.issuer = reader.string("issuer");
    token.account = reader.string("account");
    token.secretBase32 = reader.string("secretBase32");
    const std::optional<AuthToken::Algorithm> algorithm = algorithmFromRawValue(reader.string("algorithm"));
    if (!algorithm)
        reader.fail("algorithm", "\"SHA1\", \"SHA256\" or \"SHA512\"");
    token.algorithm = *algorithm;
    token.digits = reader.signedInteger("digits");
    token.period = reader.signedInteger("period");
    token.counter = reader.unsignedInteger("counter");
    token.createdAt = reader.number("createdAt");
    return token;
}

} // namespace

Uuid Uuid::random() {
    // The kernel's random source: a token id needs no secrecy, only uniqueness, and this keeps the
    // command line from starting OpenSSL's random generator for one id.
    Uuid uuid;
    ssize_t got = -1;
    do
        got = getrandom(uuid.bytes.data(), uuid.bytes.size(), 0);
    while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(uuid.bytes.size()))
        throw Error("The system's random source failed.");
    uuid.bytes[6] = static_cast<std::uint8_t>((uuid.bytes[6] & 0x0f) | 0x40); // version 4
    uuid.bytes[8] = static_cast<std::uint8_t>((uuid.bytes[8] & 0x3f) | 0x80); // RFC 4122 variant
    return uuid;
}

std::optional<Uuid> Uuid::fromString(std::string_view text) {
    if (text.size() != 36)
        return std::nullopt;
    Uuid uuid;
    std::size_t nibble = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isHyphenPosition(i)) {
            if (text[i] != '-')
                return std::nullopt;
            continue;
        }
        const int value = hexValue(text[i]);
        if (value < 0)
            return std::nullopt;
        auto& byte = uuid.bytes[nibble / 2];
        byte = static_cast<std::uint8_t>(nibble % 2 == 0 ? value << 4 : byte | value);
        ++nibble;
    }
    return uuid;
}

std::string Uuid::toString() const {
    return formatUuid(*this, "0123456789ABCDEF");
}
std::string Uuid::toLowerString() const {
    return formatUuid(*this, "0123456789abcdef");
}

std::string AuthToken::displayIssuer() const {
    return issuer.empty() ? "Token" : issuer;
}
std::string AuthToken::displayAccount() const {
    return account.empty() ? "Account" : account;
}

std::string_view rawValue(AuthToken::Kind kind) {
    switch (kind) {
    case AuthToken::Kind::totp:
        return "totp";
    case AuthToken::Kind::hotp:
        return "hotp";
    }
    return {};
}

std::string_view rawValue(AuthToken::Algorithm algorithm) {
    switch (algorithm) {
    case AuthToken::Algorithm::sha1:
        return "SHA1";
    case AuthToken::Algorithm::sha256:
        return "SHA256";
    case AuthToken::Algorithm::sha512:
        return "SHA512";
    }
    return {};
}

std::optional<AuthToken::Kind> kindFromRawValue(std::string_view raw) {
    for (AuthToken::Kind kind : allKinds)
        if (rawValue(kind) == raw)
            return kind;
    return std::nullopt;
}

std::optional<AuthToken::Algorithm> algorithmFromRawValue(std::string_view raw) {
    for (AuthToken::Algorithm algorithm : allAlgorithms)
        if (rawValue(algorithm) == raw)
            return algorithm;
    return std::nullopt;
}

std::string encodeTokenList(const std::vector<AuthToken>& tokens) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const AuthToken& token = tokens[i];
        if (!std::isfinite(token.createdAt))
            throw TokenEncodingError("Token record " + std::to_string(i + 1) +
                                     " cannot be stored: its creation time is not a finite number.");
        list.push_back({
            {"id", token.id.toString()},
            {"kind", rawValue(token.kind)},
            {"issuer", token.issuer},
            {"account", token.account},
            {"secretBase32", token.secretBase32},
            {"algorithm", rawValue(token.algorithm)},
            {"digits", token.digits},
            {"period", token.period},
            {"counter", token.counter},
            {"createdAt", token.createdAt},
        });
    }
    std::string compact;
    try {
        compact = list.dump();
    } catch (const nlohmann::json::type_error&) {
        throw TokenEncodingError("The token list cannot be stored: a text field is not valid UTF-8.");
    }
    // "/" occurs in the dumped text only inside strings (never in numbers, names of literals or
    // escapes), so escaping every one of them escapes exactly the slashes of the strings.
    std::string escaped;
    escaped.reserve(compact.size() + 16);
    for (char c : compact) {
        if (c == '/')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

std::vector<AuthToken> decodeTokenList(std::string_view json) {
    Json list;
    try {
        list = Json::parse(json);
    } catch (const Json::parse_error& error) {
        throw TokenDecodingError("The token list is not valid JSON (error at byte " +
                                 std::to_string(error.byte) + ").");
    } catch (const Json::out_of_range&) {
        throw TokenDecodingError("The token list holds a number beyond the range of a double.");
    } catch (const Json::exception&) {
        throw TokenDecodingError("The token list is not valid JSON.");
    }
    if (!list.is_array())
        throw TokenDecodingError("The token list is not a JSON array.");
    std::vector<AuthToken> tokens;
    tokens.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i)
        tokens.push_back(decodeRecord(list[i], i));
    return tokens;
}

} // namespace kestrivane::otp
