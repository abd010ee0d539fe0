// Every format read from files an independent writer made for one table of tokens; the whole-file
// failures (wrong password, truncated, tampered, oversized, unknown) and the entries refused.

#include "TransferFixtures.h"
#include "platform/crypto/Base64.h"
#include "transfer/ImportFile.h"
#include "transfer/TransferError.h"

#include <gtest/gtest.h>

namespace kestrivane::transfer {
namespace {

using namespace testing;
using Case = TransferError::Case;

// Fixed, so that the creation time given to imported tokens can be checked exactly.
const otp::UnixTime now{1'766'000'000.0};

PasswordSource passwordOf(const std::string& password) {
    return [password] { return SecureBytes(password); };
}

// Throws as soon as it is asked. It stands for a user who gives no password, and in tests of plain
// files it proves that the importer never asks.
PasswordSource noPassword() {
    return []() -> SecureBytes { throw TransferError(Case::passwordNeeded); };
}

// One fixture file with the format it must be detected as and the entries it must refuse.
struct FormatCase {
    const char* file;
    ImportFormat format;
    // Set for the file of transfer codes, which is compared with only those rows of the table that
    // such codes can hold.
    bool onlyTransferCodes;
    // The reason of each refusal, in order: a part of its text.
    std::vector<std::string> refusals;
};

// Shared by the import test and the password test. Besides the table, most files carry entries
// that must be refused, and their number differs by format: the Aegis files have four, the 2FAS
// files three.
const std::vector<FormatCase>& formatCases() {
    static const std::vector<FormatCase> cases = {
        {"aegis-plain.json", ImportFormat::aegisPlain, false, {"\"steam\"", "\"yandex\"", "MD5", "10-digit"}},
        {"aegis-encrypted.json",
         ImportFormat::aegisEncrypted,
         false,
         {"\"steam\"", "\"yandex\"", "MD5", "10-digit"}},
        {"twofas-plain.2fas", ImportFormat::twoFasPlain, false, {"\"STEAM\"", "MD5", "10-digit"}},
        {"twofas-encrypted.2fas", ImportFormat::twoFasEncrypted, false, {"\"STEAM\"", "MD5", "10-digit"}},
        {"andotp-plain.json", ImportFormat::andOtpPlain, false, {"\"STEAM\"", "MD5", "10-digit"}},
        {"andotp-encrypted.json.aes", ImportFormat::andOtpEncrypted, false, {"\"STEAM\"", "MD5", "10-digit"}},
        {"freeotpplus.json", ImportFormat::freeOtpPlus, false, {"\"STEAM\"", "MD5", "10-digit"}},
        {"migration.txt", ImportFormat::otpauthUris, true, {"MD5", "digit count 3"}},
        {"uris.txt", ImportFormat::otpauthUris, false, {}},
    };
    return cases;
}

TEST(ImportFormats, EachFileImportsExactlyTheTable) {
    const Fixtures& fixtures = Fixtures::get();
    for (const FormatCase& c : formatCases()) {
        SCOPED_TRACE(c.file);
        const std::string file = slurp(fixtures / c.file);
        EXPECT_EQ(detectFormat(file), c.format);
        // The password goes to every file; plain ones are read without it, as a later test shows.
        const ImportBatch batch = readImportFile(file, passwordOf(fixtures.password), now);
        EXPECT_EQ(batch.format, formatName(c.format));
        EXPECT_EQ(describeAll(batch.tokens), describeRows(c.onlyTransferCodes));
        // Fatal on a mismatch, because the loop below indexes both lists.
        ASSERT_EQ(batch.refusals.size(), c.refusals.size());
        for (std::size_t i = 0; i < c.refusals.size(); ++i)
            EXPECT_NE(batch.refusals[i].reason.find(c.refusals[i]), std::string::npos)
                << batch.refusals[i].reason;
        for (const auto& token : batch.tokens) {
            // Creation times count from the reference date and not from 1970, hence the offset
            // taken from the Unix time.
            EXPECT_EQ(token.createdAt, now.seconds - otp::referenceDateOffset);
            // Imported secrets are kept without "=" fill.
            EXPECT_EQ(token.secretBase32.find('='), std::string::npos);
        }
    }
}

TEST(ImportFormats, AByteOrderMarkOrLeadingBlankLinesChangeNothing) {
    const Fixtures& fixtures = Fixtures::get();
    for (const char* name : {"uris.txt", "aegis-plain.json", "andotp-plain.json"}) {
        SCOPED_TRACE(name);
        // The prefix is a UTF-8 byte order mark, a CRLF, an empty line and two blanks. Detection
        // has to pass over all of it before it can tell JSON from a text of URIs.
        const ImportBatch batch =
            readImportFile("\xEF\xBB\xBF\r\n\n  " + slurp(fixtures / name), noPassword(), now);
        EXPECT_EQ(describeAll(batch.tokens), describeRows());
    }
}

TEST(ImportFormats, RefusalsNameTheEntryByPositionAndName) {
    const Fixtures& fixtures = Fixtures::get();
    const ImportBatch batch = readImportFile(slurp(fixtures / "aegis-plain.json"), noPassword(), now);
    const std::size_t tableSize = tokenTable().size();
    ASSERT_EQ(batch.refusals.size(), 4u);
    // Positions count from 1 and include the imported entries. The refused ones follow the table
    // in this file, so the first of them is at the table's size plus one.
    EXPECT_EQ(batch.refusals[0],
              (Refusal{tableSize + 1, "Steam (gamer)",
                       "tokens of the type \"steam\" cannot be imported: only TOTP and HOTP "
                       "tokens make codes here"}));
    EXPECT_EQ(batch.refusals[2].name, "Old (md5)");
}

TEST(ImportFormats, PlainFilesNeverAskForAPassword) {
    const Fixtures& fixtures = Fixtures::get();
    for (const FormatCase& c : formatCases()) {
        // Skips the encrypted formats, which do need a password.
        if (isEncrypted(c.format))
            continue;
        SCOPED_TRACE(c.file);
        EXPECT_NO_THROW(readImportFile(slurp(fixtures / c.file), noPassword(), now));
    }
}

// Expects the import to fail with the given case and a message that is not empty. ADD_FAILURE only
// records and does not throw, so the handler below cannot swallow it; an exception of another type
// leaves the function and fails the test.
void expectFailure(const std::string& file, const PasswordSource& password, Case expected) {
    try {
        readImportFile(file, password, now);
        ADD_FAILURE() << "the file was read";
    } catch (const TransferError& error) {
        EXPECT_EQ(error.errorCase(), expected) << error.description();
        EXPECT_FALSE(error.description().empty());
    }
}

TEST(ImportFormats, EncryptedFilesRefuseAWrongOrMissingPassword) {
    const Fixtures& fixtures = Fixtures::get();
    for (const char* name : {"aegis-encrypted.json", "twofas-encrypted.2fas", "andotp-encrypted.json.aes"}) {
        SCOPED_TRACE(name);
        const std::string file = slurp(fixtures / name);
        expectFailure(file, passwordOf("correct horse battery staple"), Case::wrongPassword);
        // An empty password is a wrong one, not a missing one. Only a source that throws counts as
        // missing, and its own error must come through unchanged.
        expectFailure(file, passwordOf(""), Case::wrongPassword);
        expectFailure(file, noPassword(), Case::passwordNeeded);
    }
}

// One byte flipped where the cipher's authentication must notice it.
std::string flipped(std::string text, std::size_t at) {
    // Changes the lowest bit only, so the length and every other byte stay as they were.
    text[at] = static_cast<char>(text[at] ^ 0x01);
    return text;
}

// Parses, edits and writes the JSON again. Spacing and key order may change on the way, so a case
// built with this can rely only on the values.
std::string editJson(const std::string& file, const std::function<void(nlohmann::json&)>& edit) {
    nlohmann::json root = nlohmann::json::parse(file);
    edit(root);
    return root.dump();
}

// Flips a bit of the decoded data and encodes it again, so the text stays valid Base64 and the
// failure comes from decryption, not from parsing. The position counts decoded bytes, not
// characters.
std::string flipBase64(const std::string& text, std::size_t at) {
    auto bytes = kestrivane::crypto::base64Decode(text);
    (*bytes)[at] ^= 0x01;
    return kestrivane::crypto::base64Encode(*bytes);
}

// Changes the top bit of the first byte, for example "00" to "80", and leaves valid hexadecimal of
// the same length.
std::string flipHex(const std::string& text) {
    auto bytes = crypto::hexDecode(text);
    (*bytes)[0] ^= 0x80;
    return crypto::hexEncode(*bytes);
}

// Each case alters one thing and names the error it must give. Where the password itself opens the
// sealed part, altered data looks just like a wrong password, so wrongPassword is expected. In an
// Aegis vault the password only unwraps a master key; once that has worked, a failure in the
// entries can only mean damage.
TEST(ImportFormats, TamperedOrTruncatedFilesAreRefusedWhole) {
    const Fixtures& fixtures = Fixtures::get();
    const std::string aegis = slurp(fixtures / "aegis-encrypted.json");
    const std::string twoFas = slurp(fixtures / "twofas-encrypted.2fas");
    const std::string andOtp = slurp(fixtures / "andotp-encrypted.json.aes");
    const std::string plainAegis = slurp(fixtures / "aegis-plain.json");
    const std::string migration = slurp(fixtures / "migration.txt");

    struct Tampered {
        const char* name;
        std::string file;
        Case expected;
    };
    // The andOTP file is binary, and its cases rely on fixed places: the iteration count in the
    // first four bytes, the salt at byte 6, ciphertext at byte 40 and the tag at the end. Four
    // bytes of ff make a count of 4294967295, which is refused as no known format instead of being
    // computed. For Aegis, n = 1 << 22 with r = 8 would need 128 * 8 * 4194304 bytes, the 4 GiB of
    // the case's name.
    const Tampered cases[] = {
        {"Aegis: a byte of the entries' ciphertext",
         editJson(aegis, [](nlohmann::json& v) { v["db"] = flipBase64(v["db"], 5); }), Case::damaged},
        {"Aegis: a byte of the entries' tag",
         editJson(
             aegis,
             [](nlohmann::json& v) { v["header"]["params"]["tag"] = flipHex(v["header"]["params"]["tag"]); }),
         Case::damaged},
        {"Aegis: a byte of the wrapped master key",
         editJson(aegis,
                  [](nlohmann::json& v) {
                      // Slot 1 is the password slot of this fixture; the case that removes it
                      // leaves no slot a password could open.
                      v["header"]["slots"][1]["key"] = flipHex(v["header"]["slots"][1]["key"]);
                  }),
         Case::wrongPassword},
        {"Aegis: a byte of the slot's tag",
         editJson(aegis,
                  [](nlohmann::json& v) {
                      v["header"]["slots"][1]["key_params"]["tag"] =
                          flipHex(v["header"]["slots"][1]["key_params"]["tag"]);
                  }),
         Case::wrongPassword},
        {"Aegis: the salt changed",
         editJson(aegis,
                  [](nlohmann::json& v) {
                      // Another salt derives another key from the same password, so unwrapping the
                      // master key fails.
                      v["header"]["slots"][1]["salt"] = flipHex(v["header"]["slots"][1]["salt"]);
                  }),
         Case::wrongPassword},
        {"Aegis: no password slot", editJson(aegis, [](nlohmann::json& v) { v["header"]["slots"].erase(1); }),
         Case::unsupported},
        {"Aegis: a derivation of 4 GiB",
         editJson(aegis, [](nlohmann::json& v) { v["header"]["slots"][1]["n"] = 1ull << 22; }),
         Case::unsupported},
        {"Aegis: N not a power of two",
         editJson(aegis, [](nlohmann::json& v) { v["header"]["slots"][1]["n"] = 1000; }), Case::damaged},
        {"Aegis: cut in half", aegis.substr(0, aegis.size() / 2), Case::damaged},
        {"Aegis: entries not Base64", editJson(aegis, [](nlohmann::json& v) { v["db"] = "not base64!"; }),
         Case::damaged},
        {"Aegis: entries shortened",
         editJson(aegis,
                  [](nlohmann::json& v) {
                      std::string db = v["db"];
                      // Eight characters are two whole Base64 groups, so the rest still decodes,
                      // but the ciphertext is up to six bytes short and no longer matches its tag.
                      v["db"] = db.substr(0, db.size() - 8);
                  }),
         Case::damaged},
        {"Aegis plain: cut in half", plainAegis.substr(0, plainAegis.size() / 2), Case::damaged},
        {"Aegis plain: entries not a list",
         editJson(plainAegis, [](nlohmann::json& v) { v["db"]["entries"] = 3; }), Case::damaged},
        {"Aegis plain: a later database version",
         editJson(plainAegis, [](nlohmann::json& v) { v["db"]["version"] = 4; }), Case::unsupported},
        {"2FAS: a byte of the ciphertext",
         editJson(twoFas,
                  [](nlohmann::json& v) {
                      std::string sealed = v["servicesEncrypted"];
                      const std::size_t colon = sealed.find(':');
                      // The parts are joined by ":". Only the first, which holds the ciphertext,
                      // is changed; the rest goes back with its colon.
                      v["servicesEncrypted"] = flipBase64(sealed.substr(0, colon), 3) + sealed.substr(colon);
                  }),
         Case::wrongPassword},
        {"2FAS: a byte of the tag",
         editJson(twoFas,
                  [](nlohmann::json& v) {
                      std::string sealed = v["servicesEncrypted"];
                      const std::size_t colon = sealed.find(':');
                      const std::string part = sealed.substr(0, colon);
                      // The tag sits at the end of the first part, after the ciphertext, so the
                      // last decoded byte belongs to it.
                      v["servicesEncrypted"] =
                          flipBase64(part, kestrivane::crypto::base64Decode(part)->size() - 1) +
                          sealed.substr(colon);
                  }),
         Case::wrongPassword},
        {"2FAS: two parts only",
         editJson(twoFas,
                  [](nlohmann::json& v) {
                      std::string sealed = v["servicesEncrypted"];
                      // Cuts at the last colon, which leaves two of the three parts.
                      v["servicesEncrypted"] = sealed.substr(0, sealed.rfind(':'));
                  }),
         Case::damaged},
        {"andOTP: a byte of the ciphertext", flipped(andOtp, 40), Case::wrongPassword},
        {"andOTP: a byte of the tag", flipped(andOtp, andOtp.size() - 1), Case::wrongPassword},
        {"andOTP: a byte of the salt", flipped(andOtp, 6), Case::wrongPassword},
        {"andOTP: cut in half", andOtp.substr(0, andOtp.size() / 2), Case::wrongPassword},
        {"andOTP: only the header", andOtp.substr(0, 30), Case::unrecognisedFormat},
        {"andOTP: 4 billion iterations", "\xff\xff\xff\xff" + andOtp.substr(4), Case::unrecognisedFormat},
        {"not any format", "hello, world\n", Case::unrecognisedFormat},
        {"empty", "", Case::unrecognisedFormat},
        {"JSON of another kind", "{\"hello\": \"world\"}", Case::unrecognisedFormat},
        {"oversized", std::string(maxImportBytes + 1, ' '), Case::tooLarge},
    };
    for (const Tampered& c : cases) {
        SCOPED_TRACE(c.name);
        // The password is the right one, so a wrongPassword result comes from the alteration
        // alone.
        expectFailure(c.file, passwordOf(Fixtures::get().password), c.expected);
    }
}

TEST(ImportFormats, ADamagedLineOfATextOfUrisIsRefusedAndTheOthersImported) {
    const std::string migration = slurp(Fixtures::get() / "migration.txt");
    const std::string firstLine = migration.substr(0, migration.find('\n'));
    // The lines are: 1 a remark, 2 half a transfer code, 3 empty, 4 a valid URI ending in CRLF, 5
    // an unsupported type, 6 the whole transfer code.
    const std::string file = "# exported by hand\n" + firstLine.substr(0, firstLine.size() / 2) + "\n\n" +
                             "otpauth://totp/Example:alice?secret=JBFHX9CSUMMI2IFV\r\n" +
                             "otpauth://steam/x?secret=A\n" + firstLine + "\n";
    const ImportBatch batch = readImportFile(file, noPassword(), now);
    ASSERT_EQ(batch.refusals.size(), 2u);
    // Entries are numbered by line here. The remark and the empty line are not refused but still
    // count, which gives 2 and 5.
    EXPECT_EQ(batch.refusals[0].entry, 2u);
    EXPECT_NE(batch.refusals[0].reason.find("otpauth-migration URI is not valid"), std::string::npos);
    EXPECT_EQ(batch.refusals[1].entry, 5u);
    EXPECT_EQ(batch.refusals[1].reason, "Only TOTP and HOTP otpauth URIs are supported.");
    ASSERT_EQ(batch.tokens.size(), 4u); // one URI and the three entries of the first transfer code
    EXPECT_EQ(batch.tokens[0].issuer, "Example");
    EXPECT_EQ(describe(batch.tokens[1]), describeRows(true)[0]);
}

} // namespace
} // namespace kestrivane::transfer
