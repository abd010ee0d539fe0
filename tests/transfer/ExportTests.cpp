// Exports read back: by our own import and, for Aegis vaults and QR codes, by independent readers;
// and the files they are written to.

#include "TransferFixtures.h"
#include "transfer/Aegis.h"
#include "transfer/ExportFile.h"
#include "transfer/ImportFile.h"
#include "transfer/Migration.h"
#include "transfer/TransferError.h"
#include "transfer/UriList.h"

#define ZX_USE_UTF8
#include <ZXing/ReadBarcode.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>

namespace kestrivane::transfer {
namespace {

using namespace testing;

// A fixed time passed to the import, so that no result depends on the clock.
const otp::UnixTime now{1'766'000'000.0};

// One token for each row, in the order of the table, which lets the tests match tokens to rows by
// index. Ids are random, so two calls give tokens with different ids.
std::vector<otp::AuthToken> tableTokens() {
    std::vector<otp::AuthToken> tokens;
    for (const Row& row : tokenTable()) {
        otp::AuthToken token;
        token.id = otp::Uuid::random();
        token.kind = *otp::kindFromRawValue(row.kind);
        token.issuer = row.issuer;
        token.account = row.account;
        // Lower case with "=" fill: the export writes the canonical form.
        std::string secret = otp::Base32::encode(*crypto::hexDecode(row.secretHex));
        for (char& c : secret)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        token.secretBase32 = secret + "===";
        token.algorithm = *otp::algorithmFromRawValue(row.algorithm);
        token.digits = row.digits;
        token.period = row.period;
        token.counter = row.counter;
        tokens.push_back(token);
    }
    return tokens;
}

// The password is captured by value, so the source may outlive the string it was made from.
PasswordSource passwordOf(const std::string& password) {
    return [password] { return SecureBytes(password); };
}

// Runs one set of tokens through each writer and back through the importer, comparing descriptions
// with the table and not with the tokens written, whose secrets are deliberately not in canonical
// form.
TEST(Export, EveryFormatImportsBackToTheSameTokens) {
    const std::vector<otp::AuthToken> tokens = tableTokens();
    const SecureBytes password(std::string_view("export password"));
    // A scrypt cost of 1024 where the default is 32768 keeps this test quick: with r = 8 it needs
    // 128 * 8 * 1024 bytes, 1 MiB instead of 32 MiB.
    const AegisExport encrypted = writeAegisVault(tokens, &password, {{}, 1u << 10, 8, 1});
    const AegisExport plain = writeAegisVault(tokens, nullptr);
    EXPECT_TRUE(encrypted.refusals.empty());
    EXPECT_TRUE(plain.refusals.empty());
    std::string codes;
    // One URI a line, the form in which the importer reads transfer codes as a text of URIs.
    for (const std::string& uri : writeMigrationUris(tokens).uris)
        codes += uri + "\n";

    struct Case {
        const char* name;
        std::string file;
        ImportFormat format;
        // A transfer code cannot hold the rows with seven digits or a period of 15 seconds, so its
        // import is compared with a shorter list.
        bool onlyTransferCodes;
    };
    const Case cases[] = {
        {"Aegis, encrypted", encrypted.text, ImportFormat::aegisEncrypted, false},
        {"Aegis, plain", plain.text, ImportFormat::aegisPlain, false},
        {"otpauth URIs", writeUriList(tokens), ImportFormat::otpauthUris, false},
        {"transfer codes", codes, ImportFormat::otpauthUris, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detectFormat(c.file), c.format);
        const ImportBatch batch = readImportFile(c.file, passwordOf("export password"), now);
        EXPECT_EQ(describeAll(batch.tokens), describeRows(c.onlyTransferCodes));
        EXPECT_TRUE(batch.refusals.empty());
    }
}

// A round trip through our own importer would miss a mistake that writer and reader share, so a
// separate Python reader decrypts this vault. The password has letters outside ASCII, so both
// sides must also agree on its bytes.
TEST(Export, AnEncryptedAegisVaultOpensWithAnIndependentReader) {
    const std::vector<otp::AuthToken> tokens = tableTokens();
    const SecureBytes password(std::string_view("pässwörd"));
    const AegisExport exported = writeAegisVault(tokens, &password);

    // The cost Aegis itself writes, and a fresh 32-byte salt.
    const nlohmann::json vault = nlohmann::json::parse(exported.text);
    const nlohmann::json& slot = vault["header"]["slots"][0];
    EXPECT_EQ(slot["type"], 1);
    EXPECT_EQ(slot["n"], 32768);
    EXPECT_EQ(slot["r"], 8);
    EXPECT_EQ(slot["p"], 1);
    // The salt is written in hexadecimal, two characters a byte.
    EXPECT_EQ(slot["salt"].get<std::string>().size(), 64u);
    // The first row's secret must not appear readable in the encrypted text.
    EXPECT_EQ(exported.text.find(otp::Base32::encode(*crypto::hexDecode(tokenTable()[0].secretHex))),
              std::string::npos);

    const fs::path directory = uniqueDirectory("kestrivane-aegis-");
    spit(directory / "vault.json", exported.text);
    spit(directory / "password", "pässwörd\n");
    const std::string command = std::string(KESTRIVANE_PYTHON) + " " + KESTRIVANE_FIXTURE_WRITER +
                                " read-aegis " + quotedPath(directory / "vault.json") + " " +
                                quotedPath(directory / "password") + " > " +
                                quotedPath(directory / "db.json");
    // Fatal on failure, because the next step parses the file this command writes.
    ASSERT_EQ(runShell(command), 0);
    const nlohmann::json db = nlohmann::json::parse(slurp(directory / "db.json"));
    fs::remove_all(directory);
    // The sizes must agree before the loop indexes both lists.
    ASSERT_EQ(db["entries"].size(), tokenTable().size());
    for (std::size_t i = 0; i < tokenTable().size(); ++i) {
        const Row& row = tokenTable()[i];
        const nlohmann::json& entry = db["entries"][i];
        SCOPED_TRACE(row.account);
        EXPECT_EQ(entry["type"], row.kind);
        EXPECT_EQ(entry["issuer"], row.issuer);
        EXPECT_EQ(entry["name"], row.account);
        EXPECT_EQ(entry["info"]["algo"], row.algorithm);
        EXPECT_EQ(entry["info"]["digits"], row.digits);
        EXPECT_EQ(entry["info"]["secret"], otp::Base32::encode(*crypto::hexDecode(row.secretHex)));
        // A HOTP entry is checked for its counter, the others for their period.
        if (std::string(row.kind) == "hotp")
            EXPECT_EQ(entry["info"]["counter"], row.counter);
        else
            EXPECT_EQ(entry["info"]["period"], row.period);
    }
}

TEST(Export, TokensAFormatCannotHoldAreListed) {
    std::vector<otp::AuthToken> tokens = tableTokens();
    // The blanks and the "!" lie outside the Base32 alphabet, so this one token is refused.
    // Entries count from 1: index 0 is reported as entry 1, named as issuer and then account in
    // brackets.
    tokens[0].secretBase32 = "NOT BASE32 !";
    const AegisExport aegis = writeAegisVault(tokens, nullptr);
    ASSERT_EQ(aegis.refusals.size(), 1u);
    EXPECT_EQ(aegis.refusals[0].entry, 1u);
    EXPECT_EQ(aegis.refusals[0].name, "Example (alice@example.com)");

    const MigrationExport codes = writeMigrationUris(tableTokens());
    std::vector<std::string> reasons;
    for (const auto& refusal : codes.refusals)
        reasons.push_back(refusal.name + ": " + refusal.reason);
    // The whole list is compared, so a refusal of any other row would fail here too.
    EXPECT_EQ(
        reasons,
        (std::vector<std::string>{
            "Seven (seven-digits): 7-digit codes cannot be written in a transfer code: only 6 and 8 "
            "digits can",
            "Short (fifteen-seconds): a period of 15 seconds cannot be written in a transfer code: only "
            "30 seconds can",
        }));
}

mode_t modeOf(const fs::path& path) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    // Drops the file type bits and keeps the permissions.
    return status.st_mode & 0777;
}

TEST(ExportFile, WritesOwnerOnlyAndNeverReplacesUnasked) {
    const fs::path directory = uniqueDirectory("kestrivane-export-");
    const fs::path path = directory / "backup.json";
    ::umask(0);
    // With a umask of 0 the file gets exactly the mode the writer asks for. Under 022 a request
    // for 0644 would look the same as one for 0666, and the umask could hide too wide a mode.
    writePrivateFile(path, "first", false);
    ::umask(022);
    EXPECT_EQ(slurp(path), "first");
    EXPECT_EQ(modeOf(path), 0600u);

    try {
        writePrivateFile(path, "second", false);
        ADD_FAILURE() << "an existing file was replaced";
    } catch (const TransferError& error) {
        EXPECT_EQ(error.errorCase(), TransferError::Case::outputExists);
        EXPECT_EQ(error.description(), path.string() + " already exists; give --force to replace it.");
    }
    EXPECT_EQ(slurp(path), "first");

    // The old file is made readable by others (0604), so the check after replacing it shows that
    // its mode is not carried over.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    writePrivateFile(path, "third", true);
    EXPECT_EQ(slurp(path), "third");
    EXPECT_EQ(modeOf(path), 0600u);

    // A dangling link counts as an existing file: writing through it could land anywhere.
    fs::create_symlink(directory / "elsewhere", directory / "link.json");
    EXPECT_THROW(writePrivateFile(directory / "link.json", "x", false), TransferError);
    // exists() follows links, so this looks at the link's target: it must not have been created.
    EXPECT_FALSE(fs::exists(directory / "elsewhere"));

    EXPECT_THROW(writePrivateFile(directory / "missing" / "backup.json", "x", false), TransferError);
    // Only backup.json and link.json may remain; the iterator lists the dangling link itself. The
    // refused and failed writes must add nothing.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(directory))
        ++entries;
    EXPECT_EQ(entries, 2u) << "a temporary file was left behind";
    fs::remove_all(directory);
}

// Failures come back as plain words that can never equal a URI, so the comparison in the test
// fails and prints the reason.
std::string decodeQr(const std::string& png) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size()))
        return "not a PNG";
    // The format must be set before the size is computed and the image read: libpng then converts
    // to one grey byte a pixel, which is the layout the Lum view expects.
    image.format = PNG_FORMAT_GRAY;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    // A stride of 0 means rows without gaps between them.
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
        return "not a PNG";
    const ZXing::ImageView view(pixels.data(), static_cast<int>(image.width), static_cast<int>(image.height),
                                ZXing::ImageFormat::Lum);
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    const ZXing::Result result = ZXing::ReadBarcode(view, hints);
    return result.isValid() ? result.text() : "no QR code";
}

TEST(ExportFile, QrCodesOfTransferCodesScanBackToTheUri) {
    std::vector<otp::AuthToken> tokens;
    // The table is repeated ten times, leaving out the rows a transfer code cannot hold, so that
    // one usable row is already enough to reach ten tokens. The resize then only cuts and never
    // pads with empty tokens.
    for (int i = 0; i < 10; ++i)
        for (const otp::AuthToken& token : tableTokens())
            if (token.digits != 7 && token.period == 30)
                tokens.push_back(token);
    tokens.resize(10); // a full batch, the largest code an export makes
    const MigrationExport codes = writeMigrationUris(tokens);
    // Ten tokens must still fit in a single code; otherwise the scan below would cover only part
    // of them.
    ASSERT_EQ(codes.uris.size(), 1u);
    EXPECT_EQ(decodeQr(qrCodePng(codes.uris[0])), codes.uris[0]);
    // The largest QR code holds 2953 bytes, so 8000 letters cannot fit and must be refused.
    EXPECT_THROW(qrCodePng(std::string(8000, 'x')), TransferError);
}

} // namespace
} // namespace kestrivane::transfer
