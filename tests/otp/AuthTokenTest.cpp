/*
 * Pins down how tokens compare, which texts stand for their enum values, and the JSON form in
 * which a token list is stored. Most tests start from sample(), a token with awkward values, or
 * from record(), the JSON text of one token in which a single key can be changed or left out.
 * decodingError() turns a refused list into its message, so that the table of bad input can
 * compare exact wording. One bad record is enough to refuse a whole list, both when reading and
 * when writing.
 */
#include "otp/AuthToken.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>

namespace kestrivane::otp {
namespace {

const char* const uuidText = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

// These values must differ from the ones assigned in EqualityCoversAllTenFields. With 6 digits or
// a period of 30 here, the matching change there would change nothing and the test would fail.
AuthToken sample() {
    AuthToken token;
    token.id = *Uuid::fromString(uuidText);
    token.kind = AuthToken::Kind::hotp;
    // The slash is here because the writer escapes it; the account adds a non-ASCII letter and
    // quotation marks.
    token.issuer = "ACME/Co";
    token.account = "j\u00FCrgen@example.com \"quoted\"";
    token.secretBase32 = "JBFHX9CSUMMI2IFV";
    token.algorithm = AuthToken::Algorithm::sha512;
    token.digits = 8;
    token.period = 45;
    // This value fits neither a signed 64-bit integer nor, exactly, a double, so a round trip
    // fails if the counter passes through either.
    token.counter = std::numeric_limits<std::uint64_t>::max();
    token.createdAt = 789012345.678901;
    return token;
}

// One stored record with every key, as the writer produces it; `replace` swaps one "key":value.
std::string record(const std::string& key = "", const std::string& value = "") {
    // The values are raw JSON, so a caller replacing a string must supply its quotation marks,
    // while a number goes in as it is. A vector keeps the keys in the order written here.
    std::vector<std::pair<std::string, std::string>> fields = {
        {"id", "\"E621E1F8-C36C-495A-93FC-0C247A3E6E5F\""},
        {"kind", "\"totp\""},
        {"issuer", "\"ACME\""},
        {"account", "\"alice\""},
        {"secretBase32", "\"JBFHX9CSUMMI2IFV\""},
        {"algorithm", "\"SHA1\""},
        {"digits", "6"},
        {"period", "30"},
        {"counter", "0"},
        {"createdAt", "1.5"},
    };
    std::string out = "{";
    for (const auto& [name, json] : fields) {
        // A key with an empty value is left out altogether. The default empty key matches no name,
        // so record() writes all ten fields.
        if (name == key && value.empty())
            continue;
        // A length above 1 means that a field already follows the brace. Testing the text instead
        // of the position keeps the commas right when "id", the first field, is left out.
        if (out.size() > 1)
            out += ",";
        out += "\"" + name + "\":" + (name == key ? value : json);
    }
    return out + "}";
}

std::string decodingError(const std::string& json) {
    try {
        decodeTokenList(json);
    } catch (const TokenDecodingError& error) {
        return error.description();
    }
    // No error message looks like this, so a list that decodes unexpectedly shows up plainly in
    // the comparison. Exceptions of other types are not caught and fail the test.
    return "(decoded)";
}

TEST(AuthToken, DisplayValues) {
    AuthToken token;
    EXPECT_EQ(token.displayIssuer(), "Token");
    EXPECT_EQ(token.displayAccount(), "Account");
    token.issuer = "   ";
    token.account = " ";
    EXPECT_EQ(token.displayIssuer(), "   ");
    EXPECT_EQ(token.displayAccount(), " ");
    token.issuer = "GitHub";
    token.account = "alice";
    EXPECT_EQ(token.displayIssuer(), "GitHub");
    EXPECT_EQ(token.displayAccount(), "alice");
}

// These texts are what the stored JSON holds and they are matched with regard to case, so a
// changed spelling would make existing lists unreadable.
TEST(AuthToken, RawValuesAreExact) {
    EXPECT_EQ(rawValue(AuthToken::Kind::totp), "totp");
    EXPECT_EQ(rawValue(AuthToken::Kind::hotp), "hotp");
    EXPECT_EQ(rawValue(AuthToken::Algorithm::sha1), "SHA1");
    EXPECT_EQ(rawValue(AuthToken::Algorithm::sha256), "SHA256");
    EXPECT_EQ(rawValue(AuthToken::Algorithm::sha512), "SHA512");
    EXPECT_EQ(algorithmFromRawValue("SHA256"), AuthToken::Algorithm::sha256);
    EXPECT_EQ(algorithmFromRawValue("sha256"), std::nullopt);
    EXPECT_EQ(kindFromRawValue("hotp"), AuthToken::Kind::hotp);
    EXPECT_EQ(kindFromRawValue("TOTP"), std::nullopt);
}

// The fields are given by position. Exchanging two of the same kind, such as issuer and account or
// digits and period, would still compile, and only the comparison with sample() would notice.
TEST(AuthToken, BuiltFromAllTenFieldsInOrder) {
    const AuthToken token{*Uuid::fromString(uuidText),
                          AuthToken::Kind::hotp,
                          "ACME/Co",
                          "j\u00FCrgen@example.com \"quoted\"",
                          "JBFHX9CSUMMI2IFV",
                          AuthToken::Algorithm::sha512,
                          8,
                          45,
                          std::numeric_limits<std::uint64_t>::max(),
                          789012345.678901};
    EXPECT_EQ(token, sample());
    EXPECT_EQ(allKinds, (std::array{AuthToken::Kind::totp, AuthToken::Kind::hotp}));
    EXPECT_EQ(allAlgorithms, (std::array{AuthToken::Algorithm::sha1, AuthToken::Algorithm::sha256,
                                         AuthToken::Algorithm::sha512}));
}

TEST(AuthToken, EqualityCoversAllTenFields) {
    // Each entry changes one field and starts from a fresh sample(), so a field left out of the
    // comparison is reported by its number. The last entry moves createdAt to the neighbouring
    // double, which means times are compared exactly, without a tolerance.
    const std::vector<std::function<void(AuthToken&)>> changes = {
        [](AuthToken& t) { t.id.bytes[15] ^= 1; },
        [](AuthToken& t) { t.kind = AuthToken::Kind::totp; },
        [](AuthToken& t) { t.issuer += "x"; },
        [](AuthToken& t) { t.account += "x"; },
        [](AuthToken& t) { t.secretBase32 += "A"; },
        [](AuthToken& t) { t.algorithm = AuthToken::Algorithm::sha1; },
        [](AuthToken& t) { t.digits = 6; },
        [](AuthToken& t) { t.period = 30; },
        [](AuthToken& t) { t.counter = 0; },
        [](AuthToken& t) { t.createdAt = std::nextafter(t.createdAt, 0.0); },
    };
    EXPECT_EQ(sample(), sample());
    for (std::size_t i = 0; i < changes.size(); ++i) {
        AuthToken changed = sample();
        changes[i](changed);
        EXPECT_NE(changed, sample()) << "field " << i + 1;
    }
}

TEST(Uuid, TextForms) {
    const std::optional<Uuid> upper = Uuid::fromString(uuidText);
    ASSERT_TRUE(upper);
    // Parsing accepts both cases, but the case of the input is not remembered: toString() writes
    // capitals.
    EXPECT_EQ(upper->toString(), uuidText);
    EXPECT_EQ(upper->toLowerString(), "e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    EXPECT_EQ(Uuid::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"), upper);
    // The forms with braces and with a leading space are cut to 36 characters, so their length
    // alone cannot get them refused; the characters themselves have to be checked.
    for (const char* bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
                            "E621E1F8-C36C-495A-93FC-0C247A3E6E5FF", "G621E1F8-C36C-495A-93FC-0C247A3E6E5F",
                            "E621E1F8-C36C-495A-93FC_0C247A3E6E5F", "{621E1F8-C36C-495A-93FC-0C247A3E6E5}",
                            " E621E1F8-C36C-495A-93FC-0C247A3E6E5"})
        EXPECT_EQ(Uuid::fromString(bad), std::nullopt) << bad;
}

TEST(Uuid, RandomIsVersion4) {
    const Uuid a = Uuid::random();
    const Uuid b = Uuid::random();
    EXPECT_NE(a, b);
    // In the 8-4-4-4-12 layout, index 14 is the first digit of the third group (8 + 1 + 4 + 1) and
    // holds the version. Index 19 starts the fourth group, where the top two bits are fixed at 10,
    // leaving 8, 9, A or B.
    EXPECT_EQ(a.toString()[14], '4');
    EXPECT_NE(std::string("89AB").find(a.toString()[19]), std::string::npos);
}

TEST(TokenList, WritesCompactJsonWithEscapedSlashes) {
    AuthToken token = sample();
    // The counter and time get short values here, and 0.5 is exact in binary, so the expected text
    // does not depend on how long fractions are printed.
    token.counter = 7;
    token.createdAt = 0.5;
    // The whole text is compared, which fixes the key order, the absence of spaces, the escaped
    // slash and the non-ASCII letter written as plain UTF-8.
    EXPECT_EQ(encodeTokenList({token}),
              "[{\"id\":\"E621E1F8-C36C-495A-93FC-0C247A3E6E5F\",\"kind\":\"hotp\",\"issuer\":\"ACME\\/Co\","
              "\"account\":\"j\u00FCrgen@example.com \\\"quoted\\\"\",\"secretBase32\":\"JBFHX9CSUMMI2IFV\","
              "\"algorithm\":\"SHA512\",\"digits\":8,\"period\":45,\"counter\":7,\"createdAt\":0.5}]");
    EXPECT_EQ(encodeTokenList({}), "[]");
}

TEST(TokenList, RoundTripKeepsEveryField) {
    // The first token stays as sample() made it. The second gets what that one lacks: a double
    // slash, a backslash, a line break, an empty account, both ends of the signed range and a
    // negative time.
    std::vector<AuthToken> tokens = {sample(), sample()};
    tokens[1].id = Uuid::random();
    tokens[1].kind = AuthToken::Kind::totp;
    tokens[1].issuer = "a//b\\c\n";
    tokens[1].account = "";
    tokens[1].digits = std::numeric_limits<std::int64_t>::min();
    tokens[1].period = std::numeric_limits<std::int64_t>::max();
    tokens[1].counter = 0;
    tokens[1].createdAt = -123456789.000001;
    EXPECT_EQ(decodeTokenList(encodeTokenList(tokens)), tokens);
}

TEST(TokenList, ReadsWhatTheTableAllows) {
    EXPECT_EQ(decodeTokenList("[" + record() + "]").at(0).issuer, "ACME");
    EXPECT_EQ(decodeTokenList("[]").size(), 0u);
    EXPECT_EQ(decodeTokenList(" [ " + record() + " ] ").size(), 1u);
    // A code length outside 6…8 is stored and read; only code generation refuses it.
    EXPECT_EQ(decodeTokenList("[" + record("digits", "10") + "]").at(0).digits, 10);
    EXPECT_EQ(decodeTokenList("[" + record("period", "-9223372036854775808") + "]").at(0).period,
              std::numeric_limits<std::int64_t>::min());
    // This is 2^64 - 1, the largest counter; the table below refuses the number one higher.
    EXPECT_EQ(decodeTokenList("[" + record("counter", "18446744073709551615") + "]").at(0).counter,
              std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(decodeTokenList("[" + record("id", "\"e621e1f8-c36c-495a-93fc-0c247a3e6e5f\"") + "]")
                  .at(0)
                  .id.toString(),
              uuidText);
    // A whole number is accepted for createdAt, whereas the integer fields refuse a number written
    // with a fraction, even 6.0.
    EXPECT_EQ(decodeTokenList("[" + record("createdAt", "-5") + "]").at(0).createdAt, -5.0);
    EXPECT_EQ(decodeTokenList("[" + record("createdAt", "1e3") + "]").at(0).createdAt, 1000.0);
    EXPECT_EQ(decodeTokenList("[" + record("issuer", "\"a\\/b\"") + "]").at(0).issuer, "a/b");
}

TEST(TokenList, UnknownKeysAreIgnoredAndDroppedOnWrite) {
    std::string withNote = record();
    // Position 1 is just behind the opening brace, and the inserted text ends in a comma, so the
    // record stays valid JSON. The nested value shows that an unknown key may hold any structure,
    // not only a plain value.
    withNote.insert(1, "\"note\":{\"x\":[1,2]},");
    const std::vector<AuthToken> tokens = decodeTokenList("[" + withNote + "]");
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(encodeTokenList(tokens).find("note"), std::string::npos);
}

struct Undecodable {
    const char* name;
    std::string json;
    std::string message;
};
class Refuses : public ::testing::TestWithParam<Undecodable> {};

TEST_P(Refuses, TheWholeList) {
    EXPECT_EQ(decodingError(GetParam().json), GetParam().message);
}

// The sound record comes first, so a message naming record 2 proves that records are counted from
// one and that the fault was found past the first. An empty value removes the key, as in record().
std::string wrong(const std::string& key, const std::string& value) {
    return "[" + record() + "," + record(key, value) + "]";
}
// The record number is fixed at 2 and must stay in step with the position that wrong() gives the
// faulty record.
std::string mustBe(const char* key, const char* expectation) {
    return std::string("Token record 2 is invalid: \"") + key + "\" must be " + expectation + ".";
}
const char* const signed64 = "an integer in the signed 64-bit range";
const char* const unsigned64 = "an integer from 0 to 18446744073709551615";

// Byte positions count from one, and input that ends too early is reported one past its end: "[{"
// has two bytes, so the error is at byte 3. The numeric rows sit just outside the limits, such as
// 9223372036854775808 for a period, one above the signed maximum. A missing key and a null value
// get different messages.
INSTANTIATE_TEST_SUITE_P(
    Records, Refuses,
    ::testing::Values(
        Undecodable{"notJson", "[{", "The token list is not valid JSON (error at byte 3)."},
        Undecodable{"empty", "", "The token list is not valid JSON (error at byte 1)."},
        Undecodable{"notArray", record(), "The token list is not a JSON array."},
        Undecodable{"recordNotObject", "[" + record() + ",[]]", "Token record 2 is not a JSON object."},
        Undecodable{"missingCreatedAt", wrong("createdAt", ""), "Token record 2 has no \"createdAt\" key."},
        Undecodable{"missingId", wrong("id", ""), "Token record 2 has no \"id\" key."},
        Undecodable{"nullIssuer", wrong("issuer", "null"), mustBe("issuer", "a string")},
        Undecodable{"numberAccount", wrong("account", "5"), mustBe("account", "a string")},
        Undecodable{"lowerCaseAlgorithm", wrong("algorithm", "\"sha1\""),
                    mustBe("algorithm", "\"SHA1\", \"SHA256\" or \"SHA512\"")},
        Undecodable{"upperCaseKind", wrong("kind", "\"TOTP\""), mustBe("kind", "\"totp\" or \"hotp\"")},
        Undecodable{"badId", wrong("id", "\"not-a-uuid\""), mustBe("id", "a UUID of 36 characters")},
        Undecodable{"negativeCounter", wrong("counter", "-1"), mustBe("counter", unsigned64)},
        Undecodable{"counterBeyond64Bits", wrong("counter", "18446744073709551616"),
                    mustBe("counter", unsigned64)},
        Undecodable{"fractionalDigits", wrong("digits", "6.5"), mustBe("digits", signed64)},
        Undecodable{"digitsWrittenAsFloat", wrong("digits", "6.0"), mustBe("digits", signed64)},
        Undecodable{"digitsAsString", wrong("digits", "\"6\""), mustBe("digits", signed64)},
        Undecodable{"periodBeyondSigned", wrong("period", "9223372036854775808"), mustBe("period", signed64)},
        Undecodable{"booleanCounter", wrong("counter", "true"), mustBe("counter", unsigned64)},
        Undecodable{"createdAtString", wrong("createdAt", "\"2024\""), mustBe("createdAt", "a number")},
        Undecodable{"createdAtNull", wrong("createdAt", "null"), mustBe("createdAt", "a number")},
        Undecodable{"createdAtBeyondDouble", wrong("createdAt", "1e400"),
                    "The token list holds a number beyond the range of a double."}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(TokenList, MessagesNeverShowValues) {
    // The bad value sits in the secret field, where repeating it in the message would reveal a
    // secret. Comparing the full text shows that only the key and the expected type are named.
    const std::string message = decodingError("[" + record("secretBase32", "12345") + "]");
    EXPECT_EQ(message, "Token record 1 is invalid: \"secretBase32\" must be a string.");
}

TEST(TokenList, RefusesToWriteWhatCannotBeReadBack) {
    AuthToken notFinite = sample();
    // JSON has no way to write NaN, so the writer has to refuse it. The sound token in front does
    // not save the list.
    notFinite.createdAt = std::nan("");
    EXPECT_THROW(encodeTokenList({sample(), notFinite}), TokenEncodingError);
    AuthToken notUtf8 = sample();
    // The byte 0xFF never occurs in UTF-8, so this issuer cannot be written as JSON text.
    notUtf8.issuer = "\xFF";
    EXPECT_THROW(encodeTokenList({notUtf8}), TokenEncodingError);
}

} // namespace
} // namespace kestrivane::otp
