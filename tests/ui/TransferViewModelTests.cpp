// The Import… and Export backup… dialogs' logic: the password asked only for encrypted files,
// the report and refusals shown, the vault unchanged on failure, and backups that import back.

#include "../transfer/TransferFixtures.h"
#include "platform/keychain/memory/MemoryKeychain.h"
#include "ui/TransferViewModel.h"

#include <QLocale>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace kestrivane::ui {
namespace {

using namespace transfer::testing;

// Drives one view model over a real token store whose keychain lives in memory, so each import or
// export runs the whole way from file to keychain. Results are read from the model's error(),
// report() and refusals(), then checked against the store's count and the raw keychain item. SetUp
// must hand the store to the model before a test uses it. The members depend on their order:
// store_ is built from keychain_, and model_, which is given a pointer to store_, is destroyed
// before it.
class TransferViewModelTest : public ::testing::Test {
protected:
    void SetUp() override { model_.setStore(&store_); }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(directory_, ec);
    }
    static QUrl urlOf(const fs::path& path) {
        return QUrl::fromLocalFile(QString::fromStdString(path.string()));
    }

    std::shared_ptr<platform::MemoryKeychain> keychain_ = std::make_shared<platform::MemoryKeychain>();
    vault::TokenStore store_{std::make_unique<vault::KeychainTokenStore>(keychain_, "ui.tokens", "vault")};
    TransferViewModel model_;
    fs::path directory_ = uniqueDirectory("kestrivane-transfer-ui-");
};

TEST_F(TransferViewModelTest, AsksForAPasswordOnlyForEncryptedFiles) {
    const Fixtures& fixtures = Fixtures::get();
    struct Case {
        const char* file;
        bool encrypted;
    };
    const Case cases[] = {{"aegis-encrypted.json", true},      {"twofas-encrypted.2fas", true},
                          {"andotp-encrypted.json.aes", true}, {"aegis-plain.json", false},
                          {"freeotpplus.json", false},         {"uris.txt", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(model_.needsPassword(urlOf(fixtures / c.file)), c.encrypted);
        // False alone is no proof that the file was read, so the error has to be empty as well.
        EXPECT_TRUE(model_.error().isEmpty());
    }
    // A file that cannot be opened also answers false; only error() tells it from a plain file.
    EXPECT_FALSE(model_.needsPassword(urlOf(directory_ / "missing")));
    EXPECT_TRUE(model_.error().endsWith(" cannot be opened: No such file or directory."));
}

TEST_F(TransferViewModelTest, ImportsWithTheReportAndKeepsTheVaultOnFailure) {
    const Fixtures& fixtures = Fixtures::get();
    EXPECT_FALSE(model_.importFile(urlOf(fixtures / "aegis-encrypted.json"), "wrong"));
    EXPECT_EQ(model_.error(), "The password is wrong, or the encrypted data was changed or damaged.");
    // Leaving the password out gives a different message from a wrong one, so the dialog can tell
    // the two apart.
    EXPECT_FALSE(model_.importFile(urlOf(fixtures / "aegis-encrypted.json")));
    EXPECT_EQ(model_.error(), "The file is encrypted and no password was given.");
    EXPECT_EQ(store_.count(), 0);

    ASSERT_TRUE(model_.importFile(urlOf(fixtures / "aegis-encrypted.json"),
                                  QString::fromStdString(fixtures.password)));
    EXPECT_TRUE(model_.error().isEmpty());
    EXPECT_EQ(model_.report(), "8 imported, 0 already in the vault, 4 refused");
    // Refused entries do not fail the import: 8 are kept and 4 are listed, each with a line of its
    // own. The first line names entry 9 by its place in the file.
    ASSERT_EQ(model_.refusals().size(), 4);
    EXPECT_TRUE(model_.refusals()[0].startsWith("entry 9, Steam (gamer): "));
    EXPECT_EQ(store_.count(), 8);

    // The same eight credentials come back in another format. They count as duplicates, the call
    // still succeeds, and the refusals of the previous import are gone.
    ASSERT_TRUE(model_.importFile(urlOf(fixtures / "uris.txt")));
    EXPECT_EQ(model_.report(), "0 imported, 8 already in the vault, 0 refused");
    EXPECT_TRUE(model_.refusals().isEmpty());

    // A new token whose save fails: the import keeps nothing.
    const std::string before =
        *keychain_->peek({platform::KeychainItemClass::genericPassword, "ui.tokens", "vault"});
    // The token must be new to the vault, as a known one would leave nothing to add.
    spit(directory_ / "new.txt", "otpauth://totp/New:token?secret=JBFHX9CSUMMI2IFV\n");
    // The first import already created the item, so this save goes through update, and that is the
    // call made to fail.
    keychain_->failCalls(platform::MemoryKeychain::Call::update, platform::keychainInteractionNotAllowed);
    EXPECT_FALSE(model_.importFile(urlOf(directory_ / "new.txt")));
    EXPECT_EQ(model_.error(), "Keychain operation failed with status -25308.");
    EXPECT_EQ(store_.count(), 8);
    EXPECT_EQ(keychain_->peek({platform::KeychainItemClass::genericPassword, "ui.tokens", "vault"}), before);
}

TEST_F(TransferViewModelTest, BackupsImportBackAndNeverReplaceUnasked) {
    ASSERT_TRUE(model_.importFile(urlOf(Fixtures::get() / "uris.txt")));
    const fs::path file = directory_ / "backup.json";

    // Both refusals come before any writing, which the check for the file after them confirms.
    EXPECT_FALSE(model_.exportBackup(TransferViewModel::AegisEncrypted, urlOf(file), "one", "two"));
    EXPECT_EQ(model_.error(), "The two passwords differ; nothing was written.");
    EXPECT_FALSE(model_.exportBackup(TransferViewModel::AegisEncrypted, urlOf(file), "", ""));
    EXPECT_FALSE(fs::exists(file));

    ASSERT_TRUE(model_.exportBackup(TransferViewModel::AegisEncrypted, urlOf(file), "backup", "backup"));
    EXPECT_EQ(model_.report(), "8 of 8 tokens exported.");
    struct stat status {};
    ::stat(file.c_str(), &status);
    // The backup holds secrets, so only its owner may read or write it. The mask 0777 drops the
    // file type bits that st_mode also carries.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_TRUE(TransferViewModel::warning(TransferViewModel::AegisEncrypted).isEmpty());
    EXPECT_FALSE(TransferViewModel::warning(TransferViewModel::OtpauthUris).isEmpty());

    EXPECT_FALSE(model_.exportBackup(TransferViewModel::OtpauthUris, urlOf(file), {}, {}));
    EXPECT_TRUE(model_.error().contains("already exists")) << model_.error().toStdString();
    // Asking for a password shows that the refused export left the encrypted content in place.
    ASSERT_TRUE(model_.needsPassword(urlOf(file))) << "the encrypted backup is still there";

    // An empty second vault makes all eight tokens new. Read back into store_, they would be
    // reported as already in the vault.
    auto otherKeychain = std::make_shared<platform::MemoryKeychain>();
    vault::TokenStore other(std::make_unique<vault::KeychainTokenStore>(otherKeychain, "ui.tokens", "vault"));
    TransferViewModel reader;
    reader.setStore(&other);
    ASSERT_TRUE(reader.importFile(urlOf(file), "backup")) << reader.error().toStdString();
    EXPECT_EQ(reader.report(), "8 imported, 0 already in the vault, 0 refused");

    // The last argument permits replacing the file. That no password is needed afterwards shows
    // the plain URIs took the place of the encrypted backup.
    ASSERT_TRUE(model_.exportBackup(TransferViewModel::OtpauthUris, urlOf(file), {}, {}, true));
    EXPECT_FALSE(model_.needsPassword(urlOf(file)));
}

} // namespace
} // namespace kestrivane::ui
