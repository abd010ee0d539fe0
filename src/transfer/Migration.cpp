/*
 * Reads otpauth-migration URIs into an import batch and writes tokens out as such URIs. Reading
 * goes in stages: the data parameter is cut out of the URI, decoded to bytes, walked as a protocol
 * buffer into raw numbers and strings, and then translated entry by entry into import fields.
 * Malformed input throws through invalid(), while a value that the translation cannot use throws
 * EntryRefused for its entry. Writing sets unsuitable tokens aside as refusals, encodes the rest
 * and then packs them into batches. The enumeration numbers in fill() and writeMigrationUris()
 * must stay in step.
 */
#include "transfer/Migration.h"

#include "common/PercentDecoding.h"
#include "otp/Base32.h"
#include "otp/OTPAuthParser.h"
#include "otp/Text.h"
#include "platform/crypto/Base64.h"
#include "transfer/ProtobufWire.h"
#include "transfer/TransferCrypto.h"
#include "transfer/TransferError.h"
#include "transfer/UriList.h"

#include <limits>
#include <string.h>

namespace kestrivane::transfer {

namespace {

using protobuf::Field;
using protobuf::WireType;

// Must stay in lower case: it is compared with text that went through asciiLower().
constexpr std::string_view scheme = "otpauth-migration:";

// Changes A to Z only, whatever the locale, and leaves other bytes as they are, so the length
// stays the same.
std::string asciiLower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// The detail is a clause without a capital or full stop, since TransferError::message() sets it
// between its own opening and a final full stop.
[[noreturn]] void invalid(const std::string& detail) {
    throw TransferError(TransferError::Case::invalidMigration, detail);
}

// The value of the "data" parameter of otpauth-migration://offline?…, as written.
std::string_view dataParameter(std::string_view uri) {
    if (asciiLower(uri.substr(0, scheme.size())) != scheme)
        invalid("it does not begin with otpauth-migration:");
    std::string_view rest = uri.substr(scheme.size());
    if (!rest.starts_with("//"))
        invalid("it has no host");
    rest.remove_prefix(2);
    const std::size_t query = rest.find('?');
    // The host ends at the first "/" or "?", so "offline?data=x" and "offline/?data=x" both give
    // "offline". Without either, both searches return npos and the host is all that is left.
    std::string_view host = rest.substr(0, std::min(query, rest.find('/')));
    if (asciiLower(host) != "offline")
        invalid("its host is not offline");
    if (query == std::string_view::npos)
        invalid("it has no data parameter");
    std::string_view parameters = rest.substr(query + 1);
    // A fragment is cut off first, or it would become part of the last parameter's value.
    parameters = parameters.substr(0, parameters.find('#'));
    std::optional<std::string_view> data;
    while (true) {
        // With no "&" left, find() returns npos and the minimum becomes the full length, which
        // marks the last part and ends the loop below.
        const std::size_t end = std::min(parameters.find('&'), parameters.size());
        const std::string_view part = parameters.substr(0, end);
        const std::size_t equals = part.find('=');
        // The name is compared before any percent-decoding and in any case. A part without "=" is
        // passed over, so a bare "data" counts as missing.
        if (equals != std::string_view::npos && asciiLower(part.substr(0, equals)) == "data") {
            if (data)
                invalid("it has more than one data parameter");
            data = part.substr(equals + 1);
        }
        if (end == parameters.size())
            break;
        parameters.remove_prefix(end + 1);
    }
    if (!data || data->empty())
        invalid("it has no data parameter");
    return *data;
}

// Standard or URL-safe Base64, "=" fill optional. A space stands for a "+" that some reader of
// the query took for an encoded space.
kestrivane::crypto::Bytes payloadOf(std::string_view data) {
    // Percent escapes go first, so that a "-", "_" or "=" written as an escape is normalised below
    // like a plain one.
    std::optional<std::string> decoded = percentDecodedBytes(data);
    if (!decoded)
        invalid("its data parameter has a malformed percent escape");
    std::string base64 = std::move(*decoded);
    for (char& c : base64) {
        if (c == '-')
            c = '+';
        else if (c == '_')
            c = '/';
        else if (c == ' ')
            c = '+';
    }
    // The fill is removed and rebuilt, so that none, too little and too much of it all end up the
    // same.
    while (!base64.empty() && base64.back() == '=')
        base64.pop_back();
    // Four characters carry three bytes; a single one left over holds 6 bits, less than a byte, so
    // no fill could complete it. Six characters, by contrast, leave two over and get "==".
    if (base64.size() % 4 == 1)
        invalid("its data is not Base64");
    while (base64.size() % 4 != 0)
        base64 += '=';
    std::optional<kestrivane::crypto::Bytes> bytes = kestrivane::crypto::base64Decode(base64);
    if (!bytes)
        invalid("its data is not Base64");
    return std::move(*bytes);
}

void expect(const Field& field, WireType type, const char* what) {
    if (field.type != type)
        invalid(std::string("its ") + what + " field has the wrong wire type");
}

// One OtpParameters message before its numbers are interpreted. The defaults of 0 stand for fields
// absent from the wire, which fill() reads as unset. The numbers keep all 64 bits, so that an
// unknown value reaches the refusal unchanged.
struct Parameters {
    SecureBytes secret;
    std::string name;
    std::string issuer;
    std::uint64_t algorithm = 0;
    std::uint64_t digits = 0;
    std::uint64_t type = 0;
    std::uint64_t counter = 0;
};

// Fields may come in any order, and when one is repeated the last value stands. A known field
// number with the wrong wire type rejects the whole URI, not just this entry.
Parameters parametersOf(std::string_view message) {
    Parameters parameters;
    protobuf::Reader reader(message);
    while (const std::optional<Field> field = reader.next()) {
        switch (field->number) {
        case 1:
            expect(*field, WireType::lengthDelimited, "secret");
            parameters.secret = SecureBytes(field->bytes);
            break;
        case 2:
            expect(*field, WireType::lengthDelimited, "name");
            parameters.name = std::string(field->bytes);
            break;
        case 3:
            expect(*field, WireType::lengthDelimited, "issuer");
            parameters.issuer = std::string(field->bytes);
            break;
        case 4:
            expect(*field, WireType::varint, "algorithm");
            parameters.algorithm = field->value;
            break;
        case 5:
            expect(*field, WireType::varint, "digits");
            parameters.digits = field->value;
            break;
        case 6:
            expect(*field, WireType::varint, "type");
            parameters.type = field->value;
            break;
        case 7:
            expect(*field, WireType::varint, "counter");
            parameters.counter = field->value;
            break;
        default: // a field of a later version: skipped
            break;
        }
    }
    // next() returns nothing both at the end and on malformed bytes; only failed() tells a
    // complete entry from a broken one.
    if (reader.failed())
        invalid("an entry of its payload is truncated or malformed");
    return parameters;
}

// Translates the raw values, throwing EntryRefused for those with no counterpart here. The secret
// is moved out at the end, after the last possible refusal, so an entry can be filled only once.
void fill(EntryFields& fields, Parameters& parameters) {
    const otp::LabelPieces label = otp::splitLabel(parameters.name);
    fields.account = label.account;
    // The issuer field wins over a prefix in the name; the prefix counts only when the field is
    // empty.
    fields.issuer = !parameters.issuer.empty() ? parameters.issuer : label.issuer.value_or("");

    switch (parameters.type) {
    case 0: // unset: proto3 writers leave out zero values
    case 2:
        fields.type = "totp";
        break;
    case 1:
        fields.type = "hotp";
        break;
    default:
        throw EntryRefused("the token type " + std::to_string(parameters.type) + " is not known");
    }
    switch (parameters.algorithm) {
    case 0:
    case 1:
        fields.algorithm = "SHA1";
        break;
    case 2:
        fields.algorithm = "SHA256";
        break;
    case 3:
        fields.algorithm = "SHA512";
        break;
    case 4:
        throw EntryRefused("the algorithm MD5 is not supported: only SHA1, SHA256 and SHA512 are");
    default:
        throw EntryRefused("the algorithm " + std::to_string(parameters.algorithm) + " is not known");
    }
    switch (parameters.digits) {
    case 0:
    case 1:
        fields.digits = 6;
        break;
    case 2:
        fields.digits = 8;
        break;
    default:
        throw EntryRefused("the digit count " + std::to_string(parameters.digits) + " is not known");
    }
    // The format has no field for a period.
    fields.period = 30;
    // The counter is an int64 on the wire, and a negative one arrives as its two's complement: -1
    // reads as 2^64 - 1, above the limit.
    if (parameters.counter > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        throw EntryRefused("the counter is negative");
    fields.counter = parameters.counter;
    fields.secretBytes = std::move(parameters.secret);
}

// The name as phones show it, "Issuer:account". The issuer field beside it is what the issuer
// is read from, so the prefix only has to end at the first colon: colons of the issuer become
// spaces, and an empty account is written without a prefix (a lone "Issuer:" reads as an account).
std::string nameOf(const otp::AuthToken& token) {
    // For example, issuer "A:B" with account "x" gives "A B:x", while the issuer field still
    // carries "A:B".
    if (token.issuer.empty() || token.account.empty())
        return token.account;
    std::string prefix = token.issuer;
    for (char& c : prefix)
        if (c == ':')
            c = ' ';
    return prefix + ":" + token.account;
}

} // namespace

// Looks at the scheme alone, so a text accepted here can still make readMigrationUri() throw.
bool isMigrationUri(std::string_view text) {
    const std::string_view trimmed = otp::trimWhitespaceAndNewlines(text);
    return asciiLower(trimmed.substr(0, scheme.size())) == scheme;
}

ImportBatch readMigrationUri(std::string_view uri, otp::UnixTime now) {
    // The payload has to live as long as the readers below, because message and the bytes of each
    // field are views into it.
    const kestrivane::crypto::Bytes payload = payloadOf(dataParameter(otp::trimWhitespaceAndNewlines(uri)));
    const std::string_view message(reinterpret_cast<const char*>(payload.data()), payload.size());

    // The whole payload is checked before any entry is read: a URI is imported whole or not at all.
    std::vector<Parameters> entries;
    protobuf::Reader reader(message);
    while (const std::optional<Field> field = reader.next()) {
        if (field->number == 1) {
            expect(*field, WireType::lengthDelimited, "otp_parameters");
            entries.push_back(parametersOf(field->bytes));
        } else if (field->number >= 2 && field->number <= 5) {
            // The version and the batch numbers are checked for their wire type, but their values
            // are not used: each URI is read by itself, whatever its place in a batch.
            expect(*field, WireType::varint, "batch");
        }
    }
    if (reader.failed())
        invalid("its payload is truncated or malformed");
    if (entries.empty())
        invalid("it holds no token");

    BatchCollector collector("otpauth-migration URI", now);
    // Entries are numbered from 1. The callback takes entries[i] by reference, since fill() moves
    // the secret out of it.
    for (std::size_t i = 0; i < entries.size(); ++i)
        collector.entry(i + 1, [&](EntryFields& fields) { fill(fields, entries[i]); });
    return collector.take();
}

MigrationExport writeMigrationUris(const std::vector<otp::AuthToken>& tokens, std::size_t batchSize) {
    MigrationExport result;
    std::vector<std::string> entries; // encoded OtpParameters
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const otp::AuthToken& token = tokens[i];
        // Records the token's position in the input, from 1, which is not its position among the
        // encoded entries once a token has been refused.
        const auto refuse = [&](std::string reason) {
            result.refusals.push_back({i + 1, entryName(token.issuer, token.account), std::move(reason)});
        };
        if (token.digits != 6 && token.digits != 8) {
            refuse(std::to_string(token.digits) +
                   "-digit codes cannot be written in a transfer code: only 6 and 8 "
                   "digits can");
            continue;
        }
        // Only TOTP depends on the period, so an HOTP token passes with whatever period it
        // carries.
        if (token.kind == otp::AuthToken::Kind::totp && token.period != 30) {
            refuse("a period of " + std::to_string(token.period) +
                   " seconds cannot be written in a transfer code: only 30 seconds can");
            continue;
        }
        if (token.counter > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            refuse("a counter above 9223372036854775807 cannot be written in a transfer code");
            continue;
        }
        // A decoding error leaves the secret empty, so invalid Base32 and a text that decodes to
        // nothing meet in the one refusal below.
        SecureBytes secret;
        try {
            secret = otp::Base32::decode(token.secretBase32);
        } catch (const otp::Base32Error&) {
        }
        if (secret.empty()) {
            refuse("the secret is not valid Base32");
            continue;
        }
        protobuf::Writer entry;
        entry.bytes(1, secret.span());
        entry.bytes(2, nameOf(token));
        entry.bytes(3, token.issuer);
        // These numbers mirror fill(): 1, 2 and 3 are SHA1, SHA256 and SHA512, digits are 1 for
        // six and 2 for eight, and the type is 1 for HOTP and 2 for TOTP. None is 0, so no reader
        // has to assume a default.
        entry.varint(4, token.algorithm == otp::AuthToken::Algorithm::sha1     ? 1
                        : token.algorithm == otp::AuthToken::Algorithm::sha256 ? 2
                                                                               : 3);
        entry.varint(5, token.digits == 8 ? 2 : 1);
        entry.varint(6, token.kind == otp::AuthToken::Kind::hotp ? 1 : 2);
        if (token.kind == otp::AuthToken::Kind::hotp)
            entry.varint(7, token.counter);
        entries.push_back(std::move(entry.message()));
    }

    // Zero would divide by zero below, so it selects the default.
    if (batchSize == 0)
        batchSize = migrationBatchSize;
    // Rounds up: 23 entries in tens give (23 + 9) / 10 = 3 URIs, the last with three entries. With
    // no entries the result is 0 and no URI is written.
    const std::size_t batches = (entries.size() + batchSize - 1) / batchSize;
    const kestrivane::crypto::Bytes idBytes = crypto::randomBytes(4);
    // The top bit is cleared because batch_id is an int32: the bytes ff 00 00 01 become
    // 0x7f000001, which stays positive.
    const std::uint32_t batchId = (std::uint32_t{idBytes[0]} << 24 | std::uint32_t{idBytes[1]} << 16 |
                                   std::uint32_t{idBytes[2]} << 8 | idBytes[3]) &
                                  0x7fffffff;
    for (std::size_t b = 0; b < batches; ++b) {
        protobuf::Writer payload;
        for (std::size_t i = b * batchSize; i < std::min(entries.size(), (b + 1) * batchSize); ++i)
            payload.bytes(1, entries[i]);
        payload.varint(2, 1);
        // Field 3 is the number of URIs in the batch, not of tokens, and field 4 counts those URIs
        // from 0.
        payload.varint(3, batches);
        payload.varint(4, b);
        payload.varint(5, batchId);
        const std::string& message = payload.message();
        // Base64 may contain "+", which many query readers turn into a space, hence the
        // percent-encoding.
        result.uris.push_back("otpauth-migration://offline?data=" +
                              percentEncoded(kestrivane::crypto::base64Encode(crypto::bytesOf(message))));
        // The payload holds the secrets in plain form. It is zeroed only after the URI is built,
        // since message refers to the same string; explicit_bzero is not optimised away as a plain
        // memset could be.
        explicit_bzero(payload.message().data(), payload.message().size());
    }
    // The encoded entries also hold secrets, and are needed until the last batch has been packed.
    for (std::string& entry : entries)
        explicit_bzero(entry.data(), entry.size());
    return result;
}

} // namespace kestrivane::transfer
