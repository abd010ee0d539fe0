// Transfer codes: the protocol buffer wire reader, the URI forms, the entries' values and what
// makes a payload malformed; the writer read back by the reader and by an independent decoder.

#include "TransferFixtures.h"
#include "otp/OTPGenerator.h"
#include "platform/crypto/Base64.h"
#include "transfer/Migration.h"
#include "transfer/ProtobufWire.h"
#include "transfer/TransferError.h"
#include "transfer/UriList.h"

#include <gtest/gtest.h>

namespace kestrivane::transfer {
namespace {

using namespace testing;
using protobuf::Reader;
using protobuf::Writer;

// The tests here pass this one fixed time to the reader, so no result depends on the day of the
// run.
const otp::UnixTime now{1'766'000'000.0};

// Takes valid hex only: the decoded result is dereferenced without a check. Building the string
// from an iterator pair keeps zero bytes, which a C string would cut at.
std::string hexBytes(std::string_view hex) {
    auto bytes = crypto::hexDecode(hex);
    return std::string(bytes->begin(), bytes->end());
}

// Base64 first, then percent encoding, because '+', '/' and '=' have meanings of their own in a
// URI query. The payload is not checked, so a test can wrap broken bytes as easily as good ones.
std::string uriOf(std::string_view payload) {
    return "otpauth-migration://offline?data=" +
           percentEncoded(kestrivane::crypto::base64Encode(crypto::bytesOf(payload)));
}

// One entry with values the reader accepts; a test changes only the field it is about. Left alone
// it reads as a time-based SHA1 token of six digits.
struct Entry {
    std::string secret = hexBytes("3132333435363738393031323334353637383930");
    std::string name = "Example:alice@example.com";
    std::string issuer = "Example";
    // These are the codes on the wire, not the values they stand for: digits 1 means six and 2
    // means eight, type 1 is counter-based and 2 time-based. They are 64 bits wide so that a case
    // can also write numbers outside the known range.
    std::uint64_t algorithm = 1, digits = 1, type = 2, counter = 0;
};

// Hands all seven fields to the writer as they are, without checking them, so an invalid code or
// an empty secret reaches the reader under test.
std::string encode(const Entry& entry) {
    Writer writer;
    writer.bytes(1, entry.secret);
    writer.bytes(2, entry.name);
    writer.bytes(3, entry.issuer);
    writer.varint(4, entry.algorithm);
    writer.varint(5, entry.digits);
    writer.varint(6, entry.type);
    writer.varint(7, entry.counter);
    return writer.message();
}

// Each entry becomes one more occurrence of field 1. The closing field 2 takes two bytes, tag 0x10
// and value 0x01; the cut payload in RefusesMalformedUrisWhole counts on it being last.
std::string payloadOf(const std::vector<std::string>& entries) {
    Writer writer;
    for (const auto& entry : entries)
        writer.bytes(1, entry);
    writer.varint(2, 1);
    return writer.message();
}

// next() yields nothing both at the end of a message and at a malformed field, so each case checks
// the number of fields read and failed() together.
TEST(ProtobufWire, ReadsEveryWireTypeAndChecksEveryLength) {
    struct Case {
        const char* name;
        std::string message;
        std::size_t fields; // read before the end or the failure
        bool fails;
    };
    // A tag byte is the field number times 8 plus the wire type: 08 is field 1 as a varint, 12
    // field 2 as bytes, 1d field 3 as fixed32, and 0b and 0f carry types 3 and 7. Nine varint
    // bytes hold 63 bits, so a tenth may add just one: 01 there gives the largest 64-bit value and
    // 02 overflows. The length of 2^63 would turn negative as a signed 64-bit number.
    const Case cases[] = {
        {"varint, fixed64, bytes, fixed32",
         hexBytes("08960109"
                  "0102030405060708"
                  "1203616263"
                  "1d01020304"),
         4, false},
        {"largest varint", hexBytes("08ffffffffffffffffff01"), 1, false},
        {"varint of eleven bytes", hexBytes("08ffffffffffffffffff8101"), 0, true},
        {"tenth byte above 1", hexBytes("08ffffffffffffffffff02"), 0, true},
        {"varint cut off", hexBytes("0896"), 0, true},
        {"length beyond the end", hexBytes("120561"), 0, true},
        {"length of 2^63", hexBytes("1280808080808080808001"), 0, true},
        {"fixed64 cut off", hexBytes("090102"), 0, true},
        {"fixed32 cut off", hexBytes("0d0102"), 0, true},
        {"field number 0", hexBytes("0001"), 0, true},
        {"start group", hexBytes("0b"), 0, true},
        {"wire type 7", hexBytes("0f"), 0, true},
        {"good field then garbage",
         hexBytes("0801"
                  "ff"),
         1, true},
        {"empty", "", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reader reader(c.message);
        std::size_t count = 0;
        while (reader.next())
            ++count;
        EXPECT_EQ(count, c.fields);
        EXPECT_EQ(reader.failed(), c.fails);
    }
    // The values themselves, traced: 96 01 is 0x16 plus 1 times 128, so 22 + 128 = 150. The
    // fixed32 bytes 01 02 03 04 are little-endian and give 0x04030201.
    const std::string message = hexBytes("08960112036162631d01020304");
    Reader reader(message);
    EXPECT_EQ(reader.next()->value, 150u);
    EXPECT_EQ(reader.next()->bytes, "abc");
    EXPECT_EQ(reader.next()->value, 0x04030201u);
}

TEST(MigrationUri, AcceptsEveryWrittenFormOfTheData) {
    const std::string payload = payloadOf({encode({})});
    std::string standard = kestrivane::crypto::base64Encode(crypto::bytesOf(payload));
    std::string urlSafe = kestrivane::crypto::base64urlEncode(crypto::bytesOf(payload));
    // Without a special character the percent-encoded and the plain form would be the same text,
    // and the cases below would no longer differ where it matters.
    ASSERT_NE(standard.find_first_of("+/="), std::string::npos)
        << "the payload should need the special characters";
    // Form decoding turns '+' into a space, so a copied link may arrive with spaces inside its
    // data. The reader has to take them as '+' again, while the white space around the whole URI
    // is dropped.
    std::string spaced = standard;
    for (char& c : spaced)
        if (c == '+')
            c = ' ';
    // Besides the Base64 variants, these cover a scheme and host in capitals, a slash after the
    // host, another parameter before the data and a fragment after it.
    const std::string forms[] = {
        "otpauth-migration://offline?data=" + percentEncoded(standard),
        "otpauth-migration://offline?data=" + standard,
        "otpauth-migration://offline?data=" + urlSafe,
        "OTPAUTH-MIGRATION://OFFLINE?data=" + percentEncoded(standard),
        "otpauth-migration://offline/?other=1&data=" + percentEncoded(standard) + "#fragment",
        "  otpauth-migration://offline?data=" + spaced + "\n",
    };
    for (const std::string& uri : forms) {
        SCOPED_TRACE(uri);
        const ImportBatch batch = readMigrationUri(uri, now);
        ASSERT_EQ(batch.tokens.size(), 1u);
        // The default Entry has to match the first row of the shared table; changing one without
        // the other fails here.
        EXPECT_EQ(describe(batch.tokens[0]), describeRows()[0]);
        EXPECT_TRUE(isMigrationUri(uri));
    }
}

TEST(MigrationUri, ReadsEachEntrysValues) {
    struct Case {
        const char* name;
        Entry entry;
        // A single string serves both outcomes, because the check below picks what to compare it
        // with by whether a token came back.
        std::string expected; // describe() of the token, or the refusal's reason
    };
    const std::string secretHex = "3132333435363738393031323334353637383930";
    // Applies an edit to a fresh default Entry, so no case sees the changes of another.
    const auto entry = [](auto edit) {
        Entry e;
        edit(e);
        return e;
    };
    // Expected texts hold the values after decoding, for example code 2 as SHA256 or as eight
    // digits. The length cases use 1025 bytes, one more than the limit of 1024 that their messages
    // name.
    const Case cases[] = {
        {"label prefix, issuer field wins", entry([](Entry& e) {
             // The prefix is cut from the account even when the issuer field overrides it:
             // "Label:alice" with "Field" gives the account "alice", and "Label" is dropped.
             e.name = "Label:alice";
             e.issuer = "Field";
         }),
         "totp | Field | alice | " + secretHex + " | SHA1 | 6 | period 30"},
        {"label prefix without issuer field", entry([](Entry& e) {
             // With an empty issuer field the prefix becomes the issuer, and the spaces around the
             // account are trimmed.
             e.name = "Label: alice ";
             e.issuer = "";
         }),
         "totp | Label | alice | " + secretHex + " | SHA1 | 6 | period 30"},
        {"no prefix", entry([](Entry& e) {
             e.name = "alice";
             e.issuer = "";
         }),
         "totp |  | alice | " + secretHex + " | SHA1 | 6 | period 30"},
        {"SHA256, eight digits, counter-based", entry([](Entry& e) {
             // Code 1 for the type makes the token counter-based, so the description ends in the
             // counter and not in a period.
             e.algorithm = 2;
             e.digits = 2;
             e.type = 1;
             e.counter = 7;
         }),
         "hotp | Example | alice@example.com | " + secretHex + " | SHA256 | 8 | counter 7"},
        {"SHA512", entry([](Entry& e) { e.algorithm = 3; }),
         "totp | Example | alice@example.com | " + secretHex + " | SHA512 | 6 | period 30"},
        {"unset values read as their defaults", entry([](Entry& e) { e.algorithm = e.digits = e.type = 0; }),
         "totp | Example | alice@example.com | " + secretHex + " | SHA1 | 6 | period 30"},
        {"MD5", entry([](Entry& e) { e.algorithm = 4; }),
         "the algorithm MD5 is not supported: only SHA1, SHA256 and SHA512 are"},
        {"unknown algorithm", entry([](Entry& e) { e.algorithm = 9; }), "the algorithm 9 is not known"},
        {"unknown digit count", entry([](Entry& e) { e.digits = 3; }), "the digit count 3 is not known"},
        {"unknown type", entry([](Entry& e) { e.type = 3; }), "the token type 3 is not known"},
        {"negative counter", entry([](Entry& e) {
             // All 64 bits set is -1 when the varint is read as a signed number.
             e.type = 1;
             e.counter = ~0ull;
         }),
         "the counter is negative"},
        {"empty secret", entry([](Entry& e) { e.secret.clear(); }), "the secret is empty"},
        {"name not UTF-8", entry([](Entry& e) { e.name = "\xff\xfe"; }),
         "the account name is not UTF-8 text"},
        {"issuer of 1025 bytes", entry([](Entry& e) { e.issuer = std::string(1025, 'i'); }),
         "the issuer is longer than 1024 bytes"},
        {"account of 1025 bytes", entry([](Entry& e) { e.name = std::string(1025, 'a'); }),
         "the account name is longer than 1024 bytes"},
        {"secret of 1025 bytes", entry([](Entry& e) { e.secret = std::string(1025, 's'); }),
         "the secret is longer than 1024 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ImportBatch batch = readMigrationUri(uriOf(payloadOf({encode(c.entry)})), now);
        // One entry goes in, so either its token or exactly one refusal comes out. If an entry
        // meant to be refused is imported, its description fails against the expected reason.
        if (!batch.tokens.empty()) {
            EXPECT_EQ(describe(batch.tokens[0]), c.expected);
        } else {
            ASSERT_EQ(batch.refusals.size(), 1u);
            EXPECT_EQ(batch.refusals[0].reason, c.expected);
            // Entries are numbered from 1, as a user would count them.
            EXPECT_EQ(batch.refusals[0].entry, 1u);
        }
    }
}

TEST(MigrationUri, SkipsUnknownFieldsAndRefusesOnlyTheBadEntry) {
    // A protocol buffer message is just a sequence of fields, so appending a second message adds
    // its fields to this entry. Numbers 99 and 100 need tags of two bytes (99 times 8 is 792),
    // which the reader has to skip along with their values.
    std::string unknown = encode({});
    Writer extra;
    extra.varint(99, 5);
    extra.bytes(100, std::string("later"));
    unknown += extra.message();
    Writer payload;
    payload.bytes(1, unknown);
    payload.bytes(1, encode([] {
                      Entry e;
                      e.algorithm = 4;
                      return e;
                  }()));
    payload.bytes(1, encode({}));
    payload.varint(7, 1); // an unknown payload field
    const ImportBatch batch = readMigrationUri(uriOf(payload.message()), now);
    EXPECT_EQ(batch.tokens.size(), 2u);
    ASSERT_EQ(batch.refusals.size(), 1u);
    // The unsupported entry stands between two good ones, so this shows that reading goes on after
    // a refusal and that the number is the place in the payload.
    EXPECT_EQ(batch.refusals[0].entry, 2u);
    EXPECT_EQ(batch.refusals[0].name, "Example (alice@example.com)");
}

// Damage to the URI or to the message structure throws and yields no tokens at all, unlike a bad
// value inside a well-formed entry, which costs that entry alone.
TEST(MigrationUri, RefusesMalformedUrisWhole) {
    const std::string good = payloadOf({encode({})});
    // Some cases differ from a good URI in one point: the wrong host carries a valid payload, and
    // "a" is too short because a single Base64 character holds 6 bits, less than a byte. Cutting
    // three bytes removes the two-byte closing field and the last byte of the entry, whose stated
    // length then runs past the end.
    const std::string cases[] = {
        "otpauth-migration://offline",
        "otpauth-migration://offline?data=",
        "otpauth-migration://online?data=" +
            percentEncoded(kestrivane::crypto::base64Encode(crypto::bytesOf(good))),
        "otpauth-migration:offline?data=abcd",
        "otpauth-migration://offline?data=a",
        "otpauth-migration://offline?data=%zz",
        "otpauth-migration://offline?data=!!!!",
        "otpauth-migration://offline?data=abcd&data=abcd",
        uriOf(good.substr(0, good.size() - 3)),      // the last entry cut
        uriOf(payloadOf({})),                        // no entry
        uriOf(hexBytes("0a03") + "\x0a\x05" + "ab"), // an entry longer than its message
        uriOf(hexBytes("0801")),                     // otp_parameters as a varint
        uriOf(payloadOf({hexBytes("0801")})),        // a secret as a varint
    };
    for (const std::string& uri : cases) {
        SCOPED_TRACE(uri);
        EXPECT_THROW(readMigrationUri(uri, now), TransferError);
    }
}

// Builds a token from a table row, whose kind, algorithm and secret must be valid because the
// parsed results are dereferenced unchecked. The id is random, so repeated rows still become
// distinct tokens.
otp::AuthToken tokenOf(const Row& row) {
    otp::AuthToken token;
    token.id = otp::Uuid::random();
    token.kind = *otp::kindFromRawValue(row.kind);
    token.issuer = row.issuer;
    token.account = row.account;
    token.secretBase32 = otp::Base32::encode(*crypto::hexDecode(row.secretHex));
    token.algorithm = *otp::algorithmFromRawValue(row.algorithm);
    token.digits = row.digits;
    token.period = row.period;
    token.counter = row.counter;
    return token;
}

TEST(MigrationExport, BatchesOfTenReadBackByBothReaders) {
    // Three rounds of the table give more exportable tokens than one code holds, so the export has
    // to split them.
    std::vector<otp::AuthToken> tokens;
    for (int round = 0; round < 3; ++round)
        for (const Row& row : tokenTable())
            tokens.push_back(tokenOf(row));
    const MigrationExport exported = writeMigrationUris(tokens);

    // The filter states what the format cannot carry: it has codes for six and eight digits but
    // none for seven, and no field for a period, which reads back as 30. A counter-based token
    // passes whatever its period is.
    std::vector<std::string> expected, read;
    for (const auto& token : tokens)
        if (token.digits != 7 && !(token.kind == otp::AuthToken::Kind::totp && token.period != 30))
            expected.push_back(describe(token));
    EXPECT_EQ(exported.refusals.size(), tokens.size() - expected.size());
    // Rounds up to whole batches of ten: 18 tokens give (18 + 9) / 10 = 2 codes, and 20 give 2 as
    // well.
    EXPECT_EQ(exported.uris.size(), (expected.size() + 9) / 10);
    for (const std::string& uri : exported.uris) {
        const ImportBatch batch = readMigrationUri(uri, now);
        EXPECT_LE(batch.tokens.size(), 10u);
        EXPECT_TRUE(batch.refusals.empty());
        for (const auto& token : batch.tokens)
            read.push_back(describe(token));
    }
    // Compares in order, so tokens must keep their sequence within a code and from one code to the
    // next.
    EXPECT_EQ(read, expected);

    // The independent decoder sees one batch: the same id, indexes 0 … n-1 and the size n.
    const fs::path directory = uniqueDirectory("kestrivane-migration-");
    std::string text;
    for (const std::string& uri : exported.uris)
        text += uri + "\n";
    spit(directory / "uris.txt", text);
    // A shell runs this because the decoder's output is redirected to a file.
    const std::string command = std::string(KESTRIVANE_PYTHON) + " " + KESTRIVANE_FIXTURE_WRITER +
                                " read-migration " + quotedPath(directory / "uris.txt") + " > " +
                                quotedPath(directory / "decoded.json");
    ASSERT_EQ(runShell(command), 0);
    // The result is parsed into memory before the directory goes, so the checks below need no
    // files.
    const nlohmann::json decoded = nlohmann::json::parse(slurp(directory / "decoded.json"));
    fs::remove_all(directory);
    // This stops the test on a mismatch, because the loop indexes the decoded batches by the
    // number of URIs.
    ASSERT_EQ(decoded["batches"].size(), exported.uris.size());
    for (std::size_t i = 0; i < exported.uris.size(); ++i) {
        EXPECT_EQ(decoded["batches"][i]["index"], i);
        EXPECT_EQ(decoded["batches"][i]["size"], exported.uris.size());
        EXPECT_EQ(decoded["batches"][i]["id"], decoded["batches"][0]["id"]);
        EXPECT_EQ(decoded["batches"][i]["version"], 1);
    }
    ASSERT_EQ(decoded["entries"].size(), expected.size());
    // The export writes issuer and account joined in the name, although the token keeps them
    // apart. The digits and type further down are the raw codes for six digits and time-based.
    EXPECT_EQ(decoded["entries"][0]["name"], "Example:alice@example.com");
    EXPECT_EQ(decoded["entries"][0]["secret"], tokenTable()[0].secretHex);
    EXPECT_EQ(decoded["entries"][0]["digits"], 1);
    EXPECT_EQ(decoded["entries"][0]["type"], 2);
}

} // namespace
} // namespace kestrivane::transfer
