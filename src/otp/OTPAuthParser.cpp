/*
 * Reads an otpauth URI into a new token. The URI library splits the text into ranges, which are
 * turned into owned strings as they are decoded. The scheme, the type and the secret are tested in
 * that order, and a failed test throws before a token is returned. The query becomes a map of
 * lower-cased names that supplies the secret and, with defaults, the optional values. The path
 * becomes the label, which gives the account and, when the query names no issuer, the issuer.
 */
#include "otp/OTPAuthParser.h"

#include "common/PercentDecoding.h"
#include "otp/Text.h"
#include "otp/Unicode.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
#include <uriparser/Uri.h>

namespace kestrivane::otp {

namespace {

using Case = OTPAuthParserError::Case;

// A view, not a copy. An absent component gives the same empty view as an empty one, so code that
// must tell them apart looks at range.first itself.
std::string_view textOf(const UriTextRangeA& range) {
    if (range.first == nullptr || range.afterLast == nullptr)
        return {};
    return {range.first, static_cast<std::size_t>(range.afterLast - range.first)};
}

// The percent-decoded text, or nothing when a "%" is not followed by two hexadecimal digits or
// the bytes are not UTF-8. A plus sign stays a plus sign.
std::optional<std::string> percentDecoded(std::string_view text) {
    std::optional<std::string> decoded = percentDecodedBytes(text);
    // UTF-8 is checked after decoding because escapes can spell any byte: "%C3%A9" passes as "é",
    // while "%E9" alone gives nothing.
    if (!decoded || !unicode::isValidUtf8(*decoded))
        return std::nullopt;
    return decoded;
}

// Decoding of a component that the URI parser has already checked: only bytes that are not
// UTF-8 can make it fail, and then the component stays as written.
std::string decodedOrAsWritten(std::string_view text) {
    return percentDecoded(text).value_or(std::string(text));
}

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Name (lower-cased) → value. Lower-casing ASCII letters only is enough: the one non-ASCII
// character whose lower case is ASCII (KELVIN SIGN → k) occurs in none of the known names.
std::map<std::string, std::string, std::less<>> parameters(std::string_view query, bool present) {
    std::map<std::string, std::string, std::less<>> map;
    if (!present)
        return map;
    std::size_t start = 0;
    while (true) {
        // On the last part find returns npos, which min turns into the query's size; that ends the
        // loop. After a trailing "&" the start equals the size, which substr accepts, and one
        // empty part follows.
        const std::size_t end = std::min(query.find('&', start), query.size());
        const std::string_view part = query.substr(start, end - start);
        const std::size_t equals = part.find('=');
        // Splitting comes before decoding, so an encoded "%26" or "%3D" stays inside its value.
        // Only the first "=" separates: "a=b=c" gives the value "b=c".
        std::string name = asciiLower(decodedOrAsWritten(part.substr(0, equals)));
        std::string value =
            equals == std::string_view::npos ? std::string() : decodedOrAsWritten(part.substr(equals + 1));
        map.try_emplace(std::move(name), std::move(value)); // the first occurrence wins
        if (end == query.size())
            break;
        start = end + 1;
    }
    return map;
}

std::string_view trimSlashes(std::string_view text) {
    while (!text.empty() && text.front() == '/')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == '/')
        text.remove_suffix(1);
    return text;
}

// An optional "+" or "-" (only "+" when unsigned), then one or more ASCII digits, within range.
template <typename Integer> std::optional<Integer> parseInteger(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || (std::is_signed_v<Integer> && digits.front() == '-'))) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // A digit must follow the sign directly. Without this test "+-5" would lose its plus and be
    // read by from_chars as -5. An unsigned "-1" also ends here, its minus never having been
    // removed.
    if (digits.empty() || digits.front() < '0' || digits.front() > '9')
        return std::nullopt;
    // from_chars reads the sign itself; "+" it does not accept, so it was removed above.
    const std::string_view number = negative ? text : digits;
    Integer value{};
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // Overflow and trailing characters both refuse the whole number, so "8x" does not count as 8.
    if (error != std::errc() || end != number.data() + number.size())
        return std::nullopt;
    return value;
}

// Decodes twice, trimming slashes in between: "Acme%253Ajoe" becomes "Acme%3Ajoe" and then
// "Acme:joe". When the second decoding fails, as for "100%" from "100%25", the once-decoded text
// is kept.
std::string labelOf(std::string_view path) {
    const std::string once = decodedOrAsWritten(path);
    const std::string_view trimmed = trimSlashes(once);
    return percentDecoded(trimmed).value_or(std::string(trimmed));
}

std::string pathOf(const UriUriA& uri) {
    // The segments joined as written; a leading "/" would be trimmed from the label anyway.
    std::string path;
    for (const UriPathSegmentA* segment = uri.pathHead; segment != nullptr; segment = segment->next) {
        if (segment != uri.pathHead)
            path += '/';
        path += textOf(segment->text);
    }
    return path;
}

std::string secretOf(std::string_view value) {
    std::string withoutSpaces;
    withoutSpaces.reserve(value.size());
    for (char c : value)
        if (c != ' ')
            withoutSpaces += c;
    return unicode::toUpper(withoutSpaces);
}

} // namespace

LabelPieces splitLabel(std::string_view label) {
    std::string_view rest = label;
    while (!rest.empty() && rest.front() == ':')
        rest.remove_prefix(1);
    const std::size_t colon = rest.find(':');
    // ":Acme:joe:x" gives the issuer "Acme" and the account "joe:x". "Acme:" has nothing after its
    // colon and is not split.
    if (colon != std::string_view::npos && colon + 1 < rest.size())
        return {std::string(rest.substr(0, colon)), std::string(rest.substr(colon + 1))};
    // The full label is returned here, not the shortened rest, so ":joe" keeps its colon.
    return {std::nullopt, std::string(label)};
}

std::string OTPAuthParserError::message(Case errorCase) {
    switch (errorCase) {
    case Case::invalidURL:
        return "Enter a valid otpauth:// URI.";
    case Case::unsupportedType:
        return "Only TOTP and HOTP otpauth URIs are supported.";
    case Case::missingSecret:
        return "The otpauth URI does not contain a secret.";
    }
    return {};
}

AuthToken OTPAuthParser::parse(std::string_view text, UnixTime now) {
    UriUriA uri{};
    const char* errorPosition = nullptr;
    if (uriParseSingleUriExA(&uri, text.data(), text.data() + text.size(), &errorPosition) != URI_SUCCESS)
        throw OTPAuthParserError(Case::invalidURL);
    // Frees the members the parser allocated, not the struct itself, which is on the stack. It is
    // set up only after a successful parse and covers every later throw.
    const std::unique_ptr<UriUriA, decltype(&uriFreeUriMembersA)> owner(&uri, &uriFreeUriMembersA);

    if (uri.scheme.first == nullptr || asciiLower(textOf(uri.scheme)) != "otpauth")
        throw OTPAuthParserError(Case::invalidURL);

    const std::string host = asciiLower(decodedOrAsWritten(textOf(uri.hostText)));
    AuthToken token;
    // A URI without "//", such as "otpauth:totp/joe", has no host and therefore ends as an
    // unsupported type.
    if (uri.hostText.first != nullptr && host == "totp")
        token.kind = AuthToken::Kind::totp;
    else if (uri.hostText.first != nullptr && host == "hotp")
        token.kind = AuthToken::Kind::hotp;
    else
        throw OTPAuthParserError(Case::unsupportedType);

    const auto map = parameters(textOf(uri.query), uri.query.first != nullptr);
    const auto secret = map.find("secret");
    if (secret == map.end() || secret->second.empty())
        throw OTPAuthParserError(Case::missingSecret);

    const LabelPieces label = splitLabel(labelOf(pathOf(uri)));
    const auto issuer = map.find("issuer");
    // An issuer parameter wins over the label even when it is empty. The view points into the map
    // or the label, so both must live until the token's copies are made.
    std::string_view issuerText = issuer != map.end() ? std::string_view(issuer->second)
                                  : label.issuer      ? std::string_view(*label.issuer)
                                                      : std::string_view();
    const std::string_view accountText = label.account;

    const auto value = [&map](const char* name, std::string_view fallback) {
        const auto it = map.find(name);
        return it != map.end() ? std::string_view(it->second) : fallback;
    };
    const std::string algorithm = unicode::toUpper(value("algorithm", "SHA1"));

    token.id = Uuid::random();
    token.issuer = std::string(trimWhitespaceAndNewlines(issuerText));
    token.account = std::string(trimWhitespaceAndNewlines(accountText));
    token.secretBase32 = secretOf(secret->second);
    token.algorithm = algorithm == "SHA256"   ? AuthToken::Algorithm::sha256
                      : algorithm == "SHA512" ? AuthToken::Algorithm::sha512
                                              : AuthToken::Algorithm::sha1;
    // A number that parses is kept whatever its size. OTPGenerator later refuses digits=9 and
    // treats period=0 as a step of 1.
    token.digits = parseInteger<std::int64_t>(value("digits", "6")).value_or(6);
    token.period = parseInteger<std::int64_t>(value("period", "30")).value_or(30);
    token.counter = parseInteger<std::uint64_t>(value("counter", "0")).value_or(0);
    // Moves the origin from the Unix epoch to the reference date that the token's creation time
    // counts from.
    token.createdAt = now.seconds - referenceDateOffset;
    return token;
}

} // namespace kestrivane::otp
