/*
 * Writes token lists as JSON and reads them back strictly, and creates, parses and formats the
 * UUIDs that identify tokens. Decoding has two stages: the JSON parser calls RecordCollector,
 * which files the known fields of each root array element in a RawRecord, then decodeRecord checks
 * those fields through a RecordReader and builds an AuthToken. The stages share the record list,
 * and its strings are moved into the tokens, so a record can be decoded once. Encoding builds an
 * ordered document, dumps it and escapes the slashes. Both directions take the kind and algorithm
 * names from rawValue.
 */
#include "otp/AuthToken.h"

#include "common/PercentDecoding.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <sys/random.h>

namespace kestrivane::otp {

namespace {

// Positions in the 36-character text; the other 32 hold two digits for each of the 16 bytes.
bool isHyphenPosition(std::size_t i) {
    return i == 8 || i == 13 || i == 18 || i == 23;
}

// Here the hyphens are counted in bytes, not characters: the one before byte 4 follows 8 digits
// and lands at text position 8, the one before byte 6 at position 13, matching isHyphenPosition.
// The caller's digit table decides the letter case.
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

// Takes the zero-based index. Being [[noreturn]], it lets value-returning readers end in a failure
// without a dummy return.
[[noreturn]] void failRecord(std::size_t index, const std::string& what) {
    throw TokenDecodingError("Token record " + std::to_string(index + 1) + " " + what);
}

// The keys a record is read by, in the order its checks run.
constexpr std::array<std::string_view, 10> recordKeys{"id",        "kind",   "issuer", "account", "secretBase32",
                                                      "algorithm", "digits", "period", "counter", "createdAt"};
// The enumerators index both recordKeys and RawRecord::values, so their order must match
// recordKeys exactly: secretKey is 4, and recordKeys[4] is "secretBase32". A new key needs an
// entry at the same place in both.
enum RecordKey : std::size_t { idKey, kindKey, issuerKey, accountKey, secretKey, algorithmKey, digitsKey, periodKey,
                               counterKey, createdAtKey };

// One value of a record as the parser met it: its JSON type and, for strings and numbers, the
// value. Containers and literals are kept as `other`: no check accepts them.
struct RawValue {
    enum class Type { absent, string, integer, unsignedInteger, floating, other };
    // Stays absent until the key is met, which tells a missing key from an explicit null (other).
    // The parser reports 6 as unsignedInteger and -6 as integer, so the readers have to accept
    // both types.
    Type type = Type::absent;
    std::string text;
    std::int64_t integer = 0;
    std::uint64_t unsignedInteger = 0;
    double floating = 0;
};

// One element of the root array. For an element that is not an object, isObject is false and all
// values stay absent.
struct RawRecord {
    bool isObject = false;
    std::array<RawValue, recordKeys.size()> values;
};

// Collects the records straight from the parser, without building a document: a thousand
// tokens would otherwise become ten thousand map nodes that are read once and thrown away. The
// syntax is still the parser's own (strict, no comments), and a key given twice keeps its last
// value, as a parsed document would.
class RecordCollector {
public:
    // The last entry is the one being filled. Pointers from field() lead into it and are used at
    // once, since adding a record may move the storage.
    std::vector<RawRecord> records;
    bool rootIsArray = false;

    bool null() { return scalar(RawValue::Type::other); }
    bool boolean(bool) { return scalar(RawValue::Type::other); }
    // As in the other value handlers, a known key's slot comes first. Otherwise element() adds a
    // non-object record if the value stands directly in the root array, and ignores it if it is
    // nested deeper or belongs to an unknown key.
    bool number_integer(Json::number_integer_t value) {
        if (RawValue* slot = field(); slot) {
            slot->type = RawValue::Type::integer;
            slot->integer = value;
            return true;
        }
        return element(false);
    }
    bool number_unsigned(Json::number_unsigned_t value) {
        if (RawValue* slot = field(); slot) {
            slot->type = RawValue::Type::unsignedInteger;
            slot->unsignedInteger = value;
            return true;
        }
        return element(false);
    }
    bool number_float(Json::number_float_t value, const Json::string_t&) {
        if (RawValue* slot = field(); slot) {
            slot->type = RawValue::Type::floating;
            slot->floating = value;
            return true;
        }
        return element(false);
    }
    bool string(Json::string_t& value) {
        if (RawValue* slot = field(); slot) {
            slot->type = RawValue::Type::string;
            // When a repeated key changes type, as in "issuer":"a","issuer":1, the old text stays
            // in the slot but is not read, because the readers go by type.
            slot->text = std::move(value);
            return true;
        }
        return element(false);
    }
    bool binary(Json::binary_t&) { return scalar(RawValue::Type::other); }
    bool start_object(std::size_t) {
        if (RawValue* slot = field(); slot)
            slot->type = RawValue::Type::other;
        else
            element(true);
        // Raised after the slot or record is chosen, because both tests use the depth of the
        // surrounding container. In [{"id":{"kind":"x"}}] the inner object marks the id slot as
        // other at depth 2; its own key and value come at depth 3 and are ignored.
        ++depth_;
        return true;
    }
    bool key(Json::string_t& name) {
        if (depth_ == 2 && inRecord()) {
            // Cleared before the search, so that the value of an unknown key is dropped instead of
            // overwriting the slot of the key before it.
            key_ = recordKeys.size();
            for (std::size_t k = 0; k < recordKeys.size(); ++k)
                if (recordKeys[k] == name) {
                    key_ = k;
                    break;
                }
        }
        return true;
    }
    bool end_object() {
        --depth_;
        return true;
    }
    // Only an array opened at depth 0 makes the root an array. One inside a record marks its slot
    // as other, and one directly in the root becomes a non-object record.
    bool start_array(std::size_t) {
        if (depth_ == 0)
            rootIsArray = true;
        else if (RawValue* slot = field(); slot)
            slot->type = RawValue::Type::other;
        else
            element(false);
        ++depth_;
        return true;
    }
    bool end_array() {
        --depth_;
        return true;
    }
    // The parser's own exception, of its own type, as a parsed document would throw it.
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& error) {
        // Because this throws and the other handlers return true, decodeTokenList does not need
        // the result of sax_parse.
        throw error;
    }

private:
    // Says nothing about depth: callers also test for depth 2, where the innermost open container
    // is the last record itself.
    bool inRecord() const { return rootIsArray && !records.empty() && records.back().isObject; }
    // The slot a value at this point fills, or null when it is not a known key of a record.
    RawValue* field() {
        if (depth_ != 2 || !inRecord() || key_ >= recordKeys.size())
            return nullptr;
        return &records.back().values[key_];
    }
    // A value directly in the root array starts a record.
    bool element(bool isObject) {
        // Non-objects are recorded too, so that indexes match array positions and decodeRecord can
        // name the bad one: a 5 after one valid record is reported as record 2.
        if (depth_ == 1 && rootIsArray) {
            records.emplace_back().isObject = isObject;
            key_ = recordKeys.size();
        }
        return true;
    }
    bool scalar(RawValue::Type type) {
        if (RawValue* slot = field(); slot) {
            slot->type = type;
            return true;
        }
        return element(false);
    }

    // Number of open containers: 0 outside the root, 1 directly inside it, 2 directly inside one
    // of its elements.
    std::size_t depth_ = 0;
    // Index of the current key in recordKeys; the array's size means that no slot is selected.
    std::size_t key_ = recordKeys.size();
};

// Typed access to one collected record, which must outlive the reader. The methods are const, yet
// string() empties the slot it reads, because record_ is a reference.
class RecordReader {
public:
    RecordReader(RawRecord& record, std::size_t index)
        : record_(record)
        , index_(index) {}

    // A null value passes this check and fails the caller's type check instead, so "has no" is
    // reported just for keys that are really missing.
    RawValue& field(RecordKey key) const {
        RawValue& value = record_.values[key];
        if (value.type == RawValue::Type::absent)
            failRecord(index_, std::string("has no \"") + std::string(recordKeys[key]) + "\" key.");
        return value;
    }
    [[noreturn]] void fail(RecordKey key, const char* expectation) const {
        failRecord(index_, std::string("is invalid: \"") + std::string(recordKeys[key]) + "\" must be " + expectation +
                               ".");
    }

    std::string string(RecordKey key) const {
        RawValue& value = field(key);
        if (value.type != RawValue::Type::string)
            fail(key, "a string");
        // Moved, not copied, so a string key can be read once per record.
        return std::move(value.text);
    }
    std::int64_t signedInteger(RecordKey key) const {
        const RawValue& value = field(key);
        if (value.type == RawValue::Type::unsignedInteger) {
            // A larger value, such as 9223372036854775808, falls through to the failure below
            // instead of wrapping to a negative number.
            if (value.unsignedInteger <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return static_cast<std::int64_t>(value.unsignedInteger);
        } else if (value.type == RawValue::Type::integer) {
            return value.integer;
        }
        fail(key, "an integer in the signed 64-bit range");
    }
    std::uint64_t unsignedInteger(RecordKey key) const {
        const RawValue& value = field(key);
        if (value.type == RawValue::Type::unsignedInteger)
            return value.unsignedInteger;
        // The parser gives a signed value for a number with a minus sign, so -0 arrives here as 0
        // and is accepted, while -1 fails. Integers above the 64-bit range arrive as floating and
        // fail too.
        if (value.type == RawValue::Type::integer && value.integer >= 0)
            return static_cast<std::uint64_t>(value.integer);
        fail(key, "an integer from 0 to 18446744073709551615");
    }
    // Whole numbers are accepted as well, so a creation time written as 5 reads as 5.0. Integers
    // beyond 2^53 may be rounded by the conversion.
    double number(RecordKey key) const {
        const RawValue& value = field(key);
        double number = 0;
        switch (value.type) {
        case RawValue::Type::integer:
            number = static_cast<double>(value.integer);
            break;
        case RawValue::Type::unsignedInteger:
            number = static_cast<double>(value.unsignedInteger);
            break;
        case RawValue::Type::floating:
            number = value.floating;
            break;
        default:
            fail(key, "a number");
        }
        if (!std::isfinite(number))
            fail(key, "a number within the range of a double");
        return number;
    }

private:
    RawRecord& record_;
    std::size_t index_;
};

// Checks run in recordKeys order and stop at the first failure, which decides the message when
// several fields are wrong. Integers are checked for type and range alone; issuer, account and
// secret are taken as they stand.
AuthToken decodeRecord(RawRecord& record, std::size_t index) {
    if (!record.isObject)
        failRecord(index, "is not a JSON object.");
    const RecordReader reader(record, index);
    AuthToken token;
    // The view refers to a temporary string that lives until the end of this statement; the Uuid
    // keeps bytes, not the text. The kind and algorithm lookups below rely on the same.
    const std::optional<Uuid> id = Uuid::fromString(reader.string(idKey));
    if (!id)
        reader.fail(idKey, "a UUID of 36 characters");
    token.id = *id;
    const std::optional<AuthToken::Kind> kind = kindFromRawValue(reader.string(kindKey));
    if (!kind)
        reader.fail(kindKey, "\"totp\" or \"hotp\"");
    token.kind = *kind;
    token.issuer = reader.string(issuerKey);
    token.account = reader.string(accountKey);
    token.secretBase32 = reader.string(secretKey);
    const std::optional<AuthToken::Algorithm> algorithm = algorithmFromRawValue(reader.string(algorithmKey));
    if (!algorithm)
        reader.fail(algorithmKey, "\"SHA1\", \"SHA256\" or \"SHA512\"");
    token.algorithm = *algorithm;
    token.digits = reader.signedInteger(digitsKey);
    token.period = reader.signedInteger(periodKey);
    token.counter = reader.unsignedInteger(counterKey);
    token.createdAt = reader.number(createdAtKey);
    return token;
}

} // namespace

Uuid Uuid::random() {
    // The kernel's random source: a token id needs no secrecy, only uniqueness, and this keeps the
    // command line from starting OpenSSL's random generator for one id.
    Uuid uuid;
    ssize_t got = -1;
    // A signal can interrupt the call before it delivers bytes, so EINTR is retried. Any other
    // error, or a short count, is refused below, as it would leave zero bytes in the id.
    do
        got = getrandom(uuid.bytes.data(), uuid.bytes.size(), 0);
    while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(uuid.bytes.size()))
        throw Error("The system's random source failed.");
    // These two lines fix 6 of the 128 bits and leave 122 random. A byte 6 of 0xB7 becomes 0x47,
    // and a byte 8 of 0xFF becomes 0xBF.
    uuid.bytes[6] = static_cast<std::uint8_t>((uuid.bytes[6] & 0x0f) | 0x40); // version 4
    uuid.bytes[8] = static_cast<std::uint8_t>((uuid.bytes[8] & 0x3f) | 0x80); // RFC 4122 variant
    return uuid;
}

std::optional<Uuid> Uuid::fromString(std::string_view text) {
    if (text.size() != 36)
        return std::nullopt;
    Uuid uuid;
    // Counts digits apart from the text position, since hyphens are skipped. The length check and
    // the four required hyphens leave exactly 32 digits, so nibble / 2 stays within 0 to 15.
    std::size_t nibble = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isHyphenPosition(i)) {
            if (text[i] != '-')
                return std::nullopt;
            continue;
        }
        const int value = hexDigitValue(text[i]);
        if (value < 0)
            return std::nullopt;
        auto& byte = uuid.bytes[nibble / 2];
        // The first digit of a pair sets the high half and the second is merged in: "a7" gives
        // 160, then 160 | 7 = 167.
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

// The fallback is for display; encodeTokenList stores the empty issuer itself. An issuer of one
// space is not empty and is returned unchanged.
std::string AuthToken::displayIssuer() const {
    return issuer.empty() ? "Token" : issuer;
}
std::string AuthToken::displayAccount() const {
    return account.empty() ? "Account" : account;
}

// These texts are part of the stored format: changing one makes lists already written with it
// undecodable.
std::string_view rawValue(AuthToken::Kind kind) {
    switch (kind) {
    case AuthToken::Kind::totp:
        return "totp";
    case AuthToken::Kind::hotp:
        return "hotp";
    }
    // Reached just for a value outside the enumerators, such as one made by a cast.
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

// Searches through rawValue, so reading and writing cannot disagree. A new kind must also be added
// to allKinds, or lists holding it can be written but not read.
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
    // The ordered type keeps the keys in the order written below; plain nlohmann::json would sort
    // them by name.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const AuthToken& token = tokens[i];
        // The library dumps NaN and infinity as null, which RecordReader::number would reject on
        // the next read.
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
        // Invalid UTF-8 is discovered here, when the strings are dumped, not when they are put
        // into the list.
        compact = list.dump();
    } catch (const nlohmann::json::type_error&) {
        throw TokenEncodingError("The token list cannot be stored: a text field is not valid UTF-8.");
    }
    // "/" occurs in the dumped text only inside strings (never in numbers, names of literals or
    // escapes), so escaping every one of them escapes exactly the slashes of the strings.
    std::string escaped;
    // The extra 16 is room for a few backslashes; with more slashes the string simply grows.
    escaped.reserve(compact.size() + 16);
    for (char c : compact) {
        // "a/b" becomes "a\/b", which a JSON parser reads back as "a/b", so decoding needs no
        // matching step.
        if (c == '/')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

std::vector<AuthToken> decodeTokenList(std::string_view json) {
    RecordCollector collector;
    try {
        Json::sax_parse(json, &collector);
    } catch (const Json::parse_error& error) {
        // Only the position is passed on, because the parser's own message quotes the input it
        // last read, which could be part of a secret. The specific types are caught before
        // Json::exception, their common base.
        throw TokenDecodingError("The token list is not valid JSON (error at byte " +
                                 std::to_string(error.byte) + ").");
    } catch (const Json::out_of_range&) {
        throw TokenDecodingError("The token list holds a number beyond the range of a double.");
    } catch (const Json::exception&) {
        throw TokenDecodingError("The token list is not valid JSON.");
    }
    // Valid JSON such as {} or 5 gets this far and is refused here, whereas [] passes and gives an
    // empty list.
    if (!collector.rootIsArray)
        throw TokenDecodingError("The token list is not a JSON array.");
    std::vector<AuthToken> tokens;
    tokens.reserve(collector.records.size());
    // Runs after the whole text has parsed, so a syntax error anywhere is reported ahead of a bad
    // record. The first bad record throws, and the tokens built so far are discarded.
    for (std::size_t i = 0; i < collector.records.size(); ++i)
        tokens.push_back(decodeRecord(collector.records[i], i));
    return tokens;
}

} // namespace kestrivane::otp
