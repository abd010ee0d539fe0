/*
 * Runs otpauth URIs through OTPAuthParser::parse and compares the resulting token, or the error
 * case, with tables. Accepted URIs are rows of Expected, made by label, with or secret, and four
 * instantiations feed them to the one test of Parses. Rejected URIs are rows of Failure and reach
 * the test of Fails through errorOf. Counter-based tokens, the identity and creation time, and the
 * error messages have tests of their own.
 */
#include "otp/OTPAuthParser.h"

#include <gtest/gtest.h>
#include <limits>
#include <optional>

namespace kestrivane::otp {
namespace {

using Algorithm = AuthToken::Algorithm;
using Kind = AuthToken::Kind;

// The member defaults are expectations in themselves: they are what the parser has to give for a
// URI that says nothing beyond secret=S. A row sets only what differs, so changing a default
// changes what many rows demand.
struct Expected {
    const char* name = nullptr;
    std::string uri;
    Kind kind = Kind::totp;
    std::string issuer;
    std::string account;
    std::string secret = "S";
    Algorithm algorithm = Algorithm::sha1;
    std::int64_t digits = 6;
    std::int64_t period = 30;
    std::uint64_t counter = 0;
};

// For rows about the label: only issuer and account are set, so the row also demands that an odd
// label leaves the secret and the other parameters at their defaults.
Expected label(const char* name, std::string uri, std::string issuer, std::string account) {
    Expected e;
    e.name = name;
    e.uri = std::move(uri);
    e.issuer = std::move(issuer);
    e.account = std::move(account);
    return e;
}

// Appends query after secret=S and sets the single expected field that the member pointer selects.
// Field is deduced from both the pointer and the value, and the two must agree, which is why rows
// spell out std::int64_t{8} and not just 8.
template <typename Field>
Expected with(const char* name, std::string query, Field Expected::*field, Field value) {
    Expected e;
    e.name = name;
    e.uri = "otpauth://totp/x?secret=S&" + std::move(query);
    e.account = "x";
    e.*field = value;
    return e;
}

class Parses : public ::testing::TestWithParam<Expected> {};

// All eight expected fields are compared for each row, so a parameter that leaked into another
// field would show. The id and creation time are left out because the URI does not fix them.
TEST_P(Parses, GivesTheToken) {
    const Expected& e = GetParam();
    const AuthToken token = OTPAuthParser::parse(e.uri);
    EXPECT_EQ(token.kind, e.kind);
    EXPECT_EQ(token.issuer, e.issuer);
    EXPECT_EQ(token.account, e.account);
    EXPECT_EQ(token.secretBase32, e.secret);
    EXPECT_EQ(token.algorithm, e.algorithm);
    EXPECT_EQ(token.digits, e.digits);
    EXPECT_EQ(token.period, e.period);
    EXPECT_EQ(token.counter, e.counter);
}

// Label text is percent-decoded twice, and a step that fails or gives invalid UTF-8 is dropped:
// A%2520B becomes A%20B and then A B, 100%25 stops at 100%, and A%25FF stays at A%FF. The label
// splits at the first colon, so Service::x gives Service and :x, but an empty side means no split
// and the colon stays in the account. An issuer parameter beats the label's issuer even when it is
// empty. Outer slashes and Unicode whitespace are trimmed; a plus is not a space.
INSTANTIATE_TEST_SUITE_P(
    Labels, Parses,
    ::testing::Values(
        label("upperCaseSchemeHostAndName", "OTPAUTH://TOTP/Service:account1?SECRET=S", "Service",
              "account1"),
        label("issuerParameterWins", "otpauth://totp/Service:account1?secret=S&issuer=Other", "Other",
              "account1"),
        label("issuerParameterOnly", "otpauth://totp/account1?secret=S&issuer=Other", "Other", "account1"),
        label("noIssuer", "otpauth://totp/account1?secret=S", "", "account1"),
        label("emptyIssuerParameter", "otpauth://totp/Service:account1?secret=S&issuer=", "", "account1"),
        label("encodedColon", "otpauth://totp/Service%3Aaccount1?secret=S", "Service", "account1"),
        label("trimmedAccount", "otpauth://totp/Service:%20account1%20?secret=S", "Service", "account1"),
        label("leadingColon", "otpauth://totp/:account1?secret=S", "", ":account1"),
        label("trailingColon", "otpauth://totp/Service:?secret=S", "", "Service:"),
        label("doubleColon", "otpauth://totp/Service::x?secret=S", "Service", ":x"),
        label("decodedTwice", "otpauth://totp/A%2520B?secret=S", "", "A B"),
        label("secondDecodingFails", "otpauth://totp/100%25?secret=S", "", "100%"),
        label("secondDecodingSucceeds", "otpauth://totp/100%2525?secret=S", "", "100%"),
        label("secondDecodingNotUtf8", "otpauth://totp/A%25FF?secret=S", "", "A%FF"),
        label("firstDecodingNotUtf8", "otpauth://totp/A%FF?secret=S", "", "A%FF"),
        label("slashesTrimmed", "otpauth://totp//Service:account1//?secret=S", "Service", "account1"),
        label("encodedSlashesTrimmed", "otpauth://totp/%2FService:account1%2F?secret=S", "Service",
              "account1"),
        label("innerSlashKept", "otpauth://totp/Service/Sub:account1?secret=S", "Service/Sub", "account1"),
        label("noPath", "otpauth://totp?secret=S", "", ""),
        label("unicodeLabel", "otpauth://totp/Caf%C3%A9:J%C3%BCrgen?secret=S", "Caf\u00E9", "J\u00FCrgen"),
        label("unicodeWhitespaceTrimmed",
              "otpauth://totp/%C2%A0Service%E2%80%A8:%09account%201%E2%80%83%0D%0A?secret=S", "Service",
              "account 1"),
        label("issuerParameterTrimmed", "otpauth://totp/x?secret=S&issuer=%20Other%0A", "Other", "x"),
        label("plusStaysPlus", "otpauth://totp/a+b?secret=S&issuer=c+d", "c+d", "a+b"),
        label("fragmentIgnored", "otpauth://totp/Service:account1?secret=S#issuer=Evil", "Service",
              "account1"),
        label("userInfoAndPortIgnored", "otpauth://u@totp:99/x?secret=S", "", "x")),
    [](const auto& row) { return std::string(row.param.name); });

// A number that cannot be read falls back to the default: 9223372036854775808 is one above the
// largest int64, so digits stays 6. A readable one is kept even when no code could have that
// length, such as 10 or -4. Algorithm names are compared after upper-casing, where the long s
// U+017F becomes S; names not recognized, such as SHA-256 with its hyphen, give SHA-1. The counter
// is read for totp URIs too.
INSTANTIATE_TEST_SUITE_P(
    Parameters, Parses,
    ::testing::Values(
        with("sha256", "algorithm=sha256", &Expected::algorithm, Algorithm::sha256),
        with("sha512", "ALGORITHM=Sha512", &Expected::algorithm, Algorithm::sha512),
        with("hyphenatedIsSha1", "algorithm=SHA-256", &Expected::algorithm, Algorithm::sha1),
        with("md5IsSha1", "algorithm=md5", &Expected::algorithm, Algorithm::sha1),
        with("emptyAlgorithmIsSha1", "algorithm=", &Expected::algorithm, Algorithm::sha1),
        with("longSUpperCases", "algorithm=%C5%BFha256", &Expected::algorithm, Algorithm::sha256),
        with("digits8", "digits=8", &Expected::digits, std::int64_t{8}),
        with("digitsWord", "digits=eight", &Expected::digits, std::int64_t{6}),
        with("digits10Kept", "digits=10", &Expected::digits, std::int64_t{10}),
        with("digitsNegative", "digits=-4", &Expected::digits, std::int64_t{-4}),
        with("digitsWithSpace", "digits=%208", &Expected::digits, std::int64_t{6}),
        with("digitsDoubleSign", "digits=+-8", &Expected::digits, std::int64_t{6}),
        with("digitsSignOnly", "digits=+", &Expected::digits, std::int64_t{6}),
        with("digitsOverflow", "digits=9223372036854775808", &Expected::digits, std::int64_t{6}),
        with("digitsMinimum", "digits=-9223372036854775808", &Expected::digits,
             std::numeric_limits<std::int64_t>::min()),
        with("period0", "period=0", &Expected::period, std::int64_t{0}),
        with("periodPlus", "period=+45", &Expected::period, std::int64_t{45}),
        with("periodFraction", "period=1.5", &Expected::period, std::int64_t{30}),
        with("counterNegative", "counter=-1", &Expected::counter, std::uint64_t{0}),
        with("counterWord", "counter=abc", &Expected::counter, std::uint64_t{0}),
        with("counterPlus", "counter=+7", &Expected::counter, std::uint64_t{7}),
        with("counterMaximum", "counter=18446744073709551615", &Expected::counter,
             std::numeric_limits<std::uint64_t>::max()),
        with("counterOverflow", "counter=18446744073709551616", &Expected::counter, std::uint64_t{0}),
        with("unknownIgnored", "foo=bar&image=x", &Expected::digits, std::int64_t{6})),
    [](const auto& row) { return std::string(row.param.name); });

// Unlike with, this takes the entire query, so a row can place, repeat or respell the secret
// parameter itself.
Expected secret(const char* name, std::string query, std::string value) {
    Expected e;
    e.name = name;
    e.uri = "otpauth://totp/x?" + std::move(query);
    e.account = "x";
    e.secret = std::move(value);
    return e;
}

// Spaces are removed and letters upper-cased, but nothing is checked against Base32: ab==-1 passes
// through as AB==-1. Upper-casing can lengthen the text, as the sharp s turns into SS. A secret of
// one encoded space is accepted and ends up empty, because emptiness is judged before spaces are
// removed; compare emptySecret among the errors.
INSTANTIATE_TEST_SUITE_P(Secrets, Parses,
                         ::testing::Values(secret("spacesRemovedAndUpperCased",
                                                  "secret=jbsw%20y3dp%20ehpk%203pxp", "JBFHX9CSUMMI2IFV"),
                                           secret("oneSpaceIsNotEmpty", "secret=%20", ""),
                                           secret("padAndOtherCharactersStay", "secret=ab%3D%3D-1", "AB==-1"),
                                           secret("sharpSUpperCased", "secret=%C3%9F", "SS"),
                                           secret("plusStays", "secret=a+b", "A+B"),
                                           secret("nameInAnyCase", "SeCrEt=abc", "ABC")),
                         [](const auto& row) { return std::string(row.param.name); });

// A repeated name: the first occurrence wins, names compared after lower-casing.
INSTANTIATE_TEST_SUITE_P(
    Repeated, Parses,
    ::testing::Values(secret("secretTwice", "secret=first&secret=second", "FIRST"),
                      secret("secretTwiceInOtherCase", "Secret=first&SECRET=second", "FIRST"),
                      with("digitsTwice", "digits=8&digits=7", &Expected::digits, std::int64_t{8}),
                      with("issuerTwice", "issuer=A&ISSUER=B", &Expected::issuer, std::string("A")),
                      secret("emptyNamesAndParts", "&&=a&=b&secret=abc&&", "ABC")),
    [](const auto& row) { return std::string(row.param.name); });

TEST(OTPAuthParser, HotpKeepsItsCounter) {
    EXPECT_EQ(OTPAuthParser::parse("otpauth://hotp/x?secret=S").kind, Kind::hotp);
    EXPECT_EQ(OTPAuthParser::parse("otpauth://hotp/x?secret=S").counter, 0u);
    EXPECT_EQ(OTPAuthParser::parse("otpauth://HOTP/x?secret=S&counter=42").counter, 42u);
    // %68 is the letter h, so the host has to be decoded before it is compared with the known
    // types.
    EXPECT_EQ(OTPAuthParser::parse("otpauth://%68otp/x?secret=S").kind, Kind::hotp);
}

// Two parses of the same URI must give different ids. createdAt counts from Unix time 978307200,
// so 978307200.25 is stored as 0.25; the quarter and the half are exact in binary, which is what
// allows comparing doubles with EXPECT_EQ.
TEST(OTPAuthParser, FreshIdentityAndCreationTime) {
    const AuthToken a = OTPAuthParser::parse("otpauth://totp/x?secret=S", UnixTime{978307200.25});
    const AuthToken b = OTPAuthParser::parse("otpauth://totp/x?secret=S", UnixTime{1000000000.5});
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a.id.bytes[6] >> 4, 4);      // version 4
    EXPECT_EQ(a.id.bytes[8] & 0xC0, 0x80); // RFC 4122 variant
    EXPECT_EQ(a.createdAt, 0.25);
    EXPECT_EQ(b.createdAt, 1000000000.5 - 978307200.0);
}

struct Failure {
    const char* name;
    std::string uri;
    OTPAuthParserError::Case error;
};
class Fails : public ::testing::TestWithParam<Failure> {};

// Returns nullopt when parse succeeds; that compares unequal to each Case, so a URI accepted by
// mistake fails the row. An exception of another type is not caught and fails the test by itself.
std::optional<OTPAuthParserError::Case> errorOf(std::string_view uri) {
    try {
        OTPAuthParser::parse(uri);
    } catch (const OTPAuthParserError& error) {
        return error.errorCase();
    }
    return std::nullopt;
}

TEST_P(Fails, WithTheFirstErrorInOrder) {
    EXPECT_EQ(errorOf(GetParam().uri), GetParam().error);
}

using E = OTPAuthParserError::Case;
// The order is URL and scheme, then type, then secret. So badSchemeWithoutSecret, wrong in all
// three, reports invalidURL, and typeWithoutSecret reports unsupportedType. noAuthority lacks the
// two slashes and therefore has no host to read a type from. nulByte passes the length 26 because
// 25 characters precede the NUL, and a plain literal would end there.
INSTANTIATE_TEST_SUITE_P(
    Errors, Fails,
    ::testing::Values(Failure{"noQuery", "otpauth://totp/x", E::missingSecret},
                      Failure{"emptySecret", "otpauth://totp/x?secret=", E::missingSecret},
                      Failure{"secretWithoutValue", "otpauth://totp/x?secret", E::missingSecret},
                      Failure{"onlyIssuer", "otpauth://totp/x?issuer=Service", E::missingSecret},
                      Failure{"emptyQuery", "otpauth://totp/x?", E::missingSecret},
                      Failure{"emptyFirstSecretWins", "otpauth://totp/x?secret=&secret=S", E::missingSecret},
                      Failure{"secretInFragmentOnly", "otpauth://totp/x#secret=S", E::missingSecret},
                      Failure{"steam", "otpauth://steam/x?secret=S", E::unsupportedType},
                      Failure{"emptyHost", "otpauth:///x?secret=S", E::unsupportedType},
                      Failure{"noAuthority", "otpauth:totp/x?secret=S", E::unsupportedType},
                      Failure{"typeWithoutSecret", "otpauth://steam/x", E::unsupportedType},
                      Failure{"empty", "", E::invalidURL},
                      Failure{"noScheme", "totp/x?secret=S", E::invalidURL},
                      Failure{"otherScheme", "https://totp/x?secret=S", E::invalidURL},
                      Failure{"space", "otpauth://totp/a b?secret=S", E::invalidURL},
                      Failure{"leadingSpace", " otpauth://totp/x?secret=S", E::invalidURL},
                      Failure{"trailingNewline", "otpauth://totp/x?secret=S\n", E::invalidURL},
                      Failure{"badPercent", "otpauth://totp/x?secret=%ZZ", E::invalidURL},
                      Failure{"truncatedPercent", "otpauth://totp/x?secret=S%4", E::invalidURL},
                      Failure{"nonAscii", "otpauth://totp/Caf\u00E9?secret=S", E::invalidURL},
                      Failure{"nulByte", std::string("otpauth://totp/x?secret=S\0", 26), E::invalidURL},
                      Failure{"badSchemeWithoutSecret", "http://steam/x", E::invalidURL}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(OTPAuthParser, Messages) {
    EXPECT_EQ(OTPAuthParserError(E::invalidURL).description(), "Enter a valid otpauth:// URI.");
    EXPECT_EQ(OTPAuthParserError(E::unsupportedType).description(),
              "Only TOTP and HOTP otpauth URIs are supported.");
    EXPECT_EQ(OTPAuthParserError(E::missingSecret).description(),
              "The otpauth URI does not contain a secret.");
    // Caught as the base class Error here, so the text has to be reachable without knowing the
    // parser's own error type.
    try {
        OTPAuthParser::parse("otpauth://totp/x");
        // FAIL returns from the test; without it a parse that throws nothing would pass silently.
        FAIL() << "no error";
    } catch (const Error& error) {
        EXPECT_EQ(error.description(), "The otpauth URI does not contain a secret.");
    }
}

} // namespace
} // namespace kestrivane::otp
