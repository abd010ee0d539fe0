// Many writers of one vault: commands started at once, and the app's store changing the vault
// between commands, on the file keychain and on the test keyring. Nothing any of them saved may
// be lost, and no counter value may be handed out twice.

#include "VaultCommandFixture.h"
#include "platform/keychain/file/FileKeychain.h"
#include "platform/keychain/secretservice/SecretServiceKeychain.h"
#include "support/keyring/TestKeyring.h"
#include "vault/KeychainTokenStore.h"
#include "vault/TokenStore.h"

#include <QCoreApplication>
#include <set>
#include <sys/stat.h>

namespace kestrivane::vault {
namespace {

using namespace testing;

// Runs real vault commands as processes against a keychain that the test process also opens, and
// compares what the commands reported with what the vault holds afterwards. The parameter picks
// the backend: SetUp puts it into the commands' environment, and keychain() opens the matching
// storage for appStore() and vaultItems(). The parameterized tests race commands against each
// other or alternate them with a TokenStore that keeps its own view of the vault. The tests on the
// plain fixture at the end work on the item files under home_ directly, to cover a path that is no
// regular file, oversized input and recovery of set-aside lists.
class VaultWriters : public VaultCommandTest, public ::testing::WithParamInterface<std::string> {
protected:
    void SetUp() override {
        VaultCommandTest::SetUp();
        environment_["KESTRIVANE_KEYCHAIN"] = GetParam();
        if (secretService()) {
            // A fatal failure here makes GoogleTest skip the test body, but TearDown still runs.
            ASSERT_TRUE(::kestrivane::testing::secretServiceRuns());
            // Racing first saves must find no vault: the test keyring is this run's own.
            keychain()->remove({platform::KeychainItemClass::genericPassword,
                                KeychainTokenStore::defaultService(), KeychainTokenStore::defaultAccount()});
        }
    }
    // The keyring's item lies outside home_, so it is removed here or the next test would start
    // with this one's tokens. The fixture's own teardown comes last because the keychain's lock
    // directory is under home_.
    void TearDown() override {
        if (secretService())
            keychain()->remove({platform::KeychainItemClass::genericPassword,
                                KeychainTokenStore::defaultService(), KeychainTokenStore::defaultAccount()});
        VaultCommandTest::TearDown();
    }
    bool secretService() const { return GetParam() == "secret-service"; }

    // The keychain the commands use, as the app would open it in the same environment.
    std::shared_ptr<platform::Keychain> keychain() {
        // Opened on first use and then shared, so the cleanup, the item count and each app store
        // in one test go through the same object. The first call needs home_, hence it comes after
        // the fixture's SetUp.
        if (!keychain_) {
            if (secretService())
                keychain_ = std::make_shared<platform::SecretServiceKeychain>(
                    platform::SecretServiceKeychain::Options{.lockDirectory = home_ / "locks"});
            else
                keychain_ = std::make_shared<platform::FileKeychain>(home_ / "keychain");
        }
        return keychain_;
    }
    // Each call gives a separate store over the shared keychain, so one test can hold two stores
    // whose views of the vault differ.
    std::unique_ptr<TokenStore> appStore() {
        return std::make_unique<TokenStore>(std::make_unique<KeychainTokenStore>(keychain()));
    }
    // Counts the items under the vault's own class, service and account. More than one would mean
    // that a save created a second vault beside the first.
    std::size_t vaultItems() {
        auto all =
            keychain()->copyAll({platform::KeychainItemClass::genericPassword,
                                 KeychainTokenStore::defaultService(), KeychainTokenStore::defaultAccount()});
        return all.items.size();
    }

    // Starts the same command `count` times at once and waits for all of them.
    std::vector<ProgramRun> runAtOnce(int count, const std::vector<std::string>& arguments) {
        // Two loops on purpose: waiting inside the first would run the commands one after another,
        // and there would be no race left to test.
        std::vector<Started> started;
        for (int i = 0; i < count; ++i)
            started.push_back(start(arguments));
        std::vector<ProgramRun> runs;
        for (const auto& s : started)
            runs.push_back(finish(s));
        return runs;
    }

    std::shared_ptr<platform::Keychain> keychain_;
};

// A lost update shows up as a missing id: if two adds read the same list and each saved its own
// version, the later save would drop the other's token and fewer than 21 would be listed.
TEST_P(VaultWriters, TwentyAddsAtOnceKeepEveryToken) {
    const std::string first = add("otpauth://totp/First?secret=" + rfcSecret);
    std::vector<std::string> uris;
    std::vector<Started> started;
    for (int i = 0; i < 20; ++i)
        started.push_back(
            start({"add", "otpauth://totp/Writer" + std::to_string(i) + "?secret=" + rfcSecret}));
    std::set<std::string> reported{first};
    for (const auto& s : started) {
        ProgramRun added = finish(s);
        ASSERT_EQ(added.exitCode, 0) << added.err;
        // The id is the first 36 characters of the output, the length of a UUID in text form with
        // its hyphens.
        reported.insert(added.out.substr(0, 36));
    }
    std::set<std::string> listed;
    for (const auto& token : list())
        listed.insert(token["id"]);
    // The first token plus 20 writers. As a set drops duplicates, 21 also shows that no two tokens
    // share an id.
    EXPECT_EQ(listed.size(), 21u);
    EXPECT_EQ(listed, reported) << "every add that reported success is stored";
    EXPECT_EQ(vaultItems(), 1u) << "one item holds the vault";
}

TEST_P(VaultWriters, TwentyNextsAtOnceHandOutTwentyCounterValuesOnce) {
    const std::string id = add("otpauth://hotp/Counter?secret=" + rfcSecret + "&counter=0");
    // A multiset, because a plain set would hide a code that was handed out twice. It also copes
    // with two counters that happen to give the same short code.
    std::multiset<std::string> codes;
    for (const auto& advanced : runAtOnce(20, {"next", id})) {
        ASSERT_EQ(advanced.exitCode, 0) << advanced.err;
        codes.insert(advanced.out);
    }
    auto tokens = list();
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0]["counter"], 20);

    // Exactly the codes of counters 1 to 20, each handed out once.
    std::multiset<std::string> expected;
    // The range starts at 1 because "next" advances before it prints: from a stored 0, the first
    // caller gets the code of counter 1 and the twentieth that of counter 20. Whole outputs are
    // compared, so both commands must print a code in the same form.
    for (int counter = 1; counter <= 20; ++counter) {
        ProgramRun generated =
            run({"generate", "otpauth://hotp/x?secret=" + rfcSecret + "&counter=" + std::to_string(counter)});
        ASSERT_EQ(generated.exitCode, 0) << generated.err;
        expected.insert(generated.out);
    }
    EXPECT_EQ(codes, expected);
}

// The app's store and the command line take turns on one vault: what each did survives the other.
TEST_P(VaultWriters, AppStoreAndCommandsInterleaved) {
    const std::string counterId = add("otpauth://hotp/Counter?secret=" + rfcSecret + "&counter=5");
    auto app = appStore();
    ASSERT_FALSE(app->lastError()) << *app->lastError();
    ASSERT_EQ(app->tokens().size(), 1u);
    // A copy that keeps counter 5 for the rest of the test. It is passed to each later advance, so
    // the results show whether the store counts from the vault or from the token it is given.
    const otp::AuthToken counterToken = app->tokens()[0];

    // Added elsewhere, then advanced here: both kept.
    const std::string addedId = add("otpauth://totp/Elsewhere?secret=" + rfcSecret);
    // The store loaded its list before the second token was added. Saving that list as it was
    // would delete the new token, so the advance has to work on the vault's present content.
    auto advanced = app->incrementCounter(counterToken);
    ASSERT_TRUE(advanced) << app->lastError().value_or("");
    EXPECT_EQ(advanced->counter, 6u);
    std::map<std::string, nlohmann::json> byId;
    for (const auto& token : list())
        byId[token["id"]] = token;
    ASSERT_EQ(byId.size(), 2u) << "the token added elsewhere survived the app's save";
    EXPECT_EQ(byId[counterId]["counter"], 6);

    // Advanced elsewhere, then here: the stored counter goes on, no value is used twice.
    ProgramRun next = run({"next", counterId});
    ASSERT_EQ(next.exitCode, 0) << next.err;
    // The token passed in still says 5, but the vault went 5, 6 (app), 7 (command), so the result
    // must be 8. Counting from the copy would give 6 again and repeat a used code.
    advanced = app->incrementCounter(counterToken);
    ASSERT_TRUE(advanced);
    EXPECT_EQ(advanced->counter, 8u);

    // Deleted elsewhere: the app's delete of another token does not bring it back, and the app's
    // advance of it is an error that saves nothing.
    ASSERT_EQ(run({"delete", counterId}).exitCode, 0);
    app->refresh();
    EXPECT_EQ(app->tokens().size(), 1u) << "the app took in the delete";
    // Listed by a command after the app's refresh, to show that the refresh did not write the
    // deleted token back.
    auto again = list();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0]["id"], addedId);
    EXPECT_FALSE(app->incrementCounter(counterToken)) << "no longer shown, so nothing to advance";

    // The other way to miss a token: here the store still shows it when the advance is asked for,
    // and finds it gone only in the vault. The refresh has to come after the add and before the
    // delete, or the store would not be in that state.
    auto stale = appStore();
    const std::string another = add("otpauth://hotp/Another?secret=" + rfcSecret);
    stale->refresh();
    const otp::AuthToken anotherToken = stale->tokens().back();
    ASSERT_EQ(run({"delete", another}).exitCode, 0);
    EXPECT_FALSE(stale->incrementCounter(anotherToken));
    EXPECT_EQ(stale->lastError(), "This token was removed from the vault elsewhere; nothing was changed.");
    // Just the token added elsewhere is left, so the failed advance did not put the deleted one
    // back.
    EXPECT_EQ(list().size(), 1u);
}

// The app's store watches the vault: a command's add and delete show up without any action here.
TEST_P(VaultWriters, AppStoreFollowsWhatCommandsChange) {
    // QCoreApplication keeps references to argc and argv, so they must live as long as it does.
    // Being static, the application is created once and serves the runs for both backends when
    // they share a process.
    static int argc = 1;
    static char name[] = "vault_cli_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* application =
        QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)application;
    const std::string first = add("otpauth://totp/First?secret=" + rfcSecret);
    auto app = appStore();
    app->followChanges(std::chrono::milliseconds(100));
    // No event loop runs in this test, so the wait has to process events itself for the store to
    // notice changes. It stops as soon as the count matches, or after five seconds.
    auto waitFor = [&](std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (app->tokens().size() != count && std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Checked again because the loop also ends at the deadline.
        return app->tokens().size() == count;
    };
    const std::string second = add("otpauth://totp/Second?secret=" + rfcSecret);
    ASSERT_TRUE(waitFor(2));
    EXPECT_EQ(app->tokens()[1].id.toString(), second);
    ASSERT_EQ(run({"delete", first}).exitCode, 0);
    ASSERT_TRUE(waitFor(1));
    EXPECT_EQ(app->tokens()[0].id.toString(), second);
    EXPECT_FALSE(app->lastError());
}

INSTANTIATE_TEST_SUITE_P(Backends, VaultWriters, ::testing::Values("file", "secret-service"),
                         [](const ::testing::TestParamInfo<std::string>& backend) {
                             // GoogleTest accepts letters, digits and underscores in test names,
                             // so the hyphen in "secret-service" rules out using the parameter
                             // itself.
                             return backend.param == "file" ? "File" : "SecretService";
                         });

// Opening a FIFO for reading normally blocks until a writer appears, so a command that simply
// opened the path would hang instead of failing.
TEST_F(VaultCommandTest, FifoInPlaceOfTheVaultIsRefusedAtOnce) {
    add("otpauth://totp/Stored?secret=" + rfcSecret);
    const fs::path item = home_ / "keychain" / "genp_com.kestrivane.authenticator.tokens_vault.item";
    // Guards the hard-coded file name: if the item were stored elsewhere, the FIFO would stand at
    // an unused path and the test would prove nothing.
    ASSERT_TRUE(fs::exists(item));
    // mkfifo fails on a path that exists, so the item has to go first.
    fs::remove(item);
    ASSERT_EQ(::mkfifo(item.c_str(), 0600), 0);

    const std::string explanation =
        "The keychain's storage could not be read or written: " + item.string() + " is not a regular file.\n";
    // One command that reads the vault and one that changes it; both must stop with the same
    // message.
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"list"}, {"add", "otpauth://totp/New?secret=" + rfcSecret}}) {
        SCOPED_TRACE(command[0]);
        ProgramRun refused = run(command);
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_EQ(refused.err, "Keychain operation failed with status -36.\n" + explanation);
        EXPECT_EQ(refused.out, "");
    }
}

TEST_F(VaultCommandTest, StandardInputIsReadOnlyUpToTheLargestURI) {
    // 70,000 bytes exceed the limit of 65,536. The text is no URI either, so the message also
    // shows that the length is checked before the content.
    ProgramRun refused = run({"add", "-"}, std::string(70'000, 'x'));
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, "The text on standard input is longer than 65536 bytes.\n");
    // One byte over the issuer's limit but far below the input limit, so this text is read in full
    // and refused by the later check.
    ProgramRun uri = run({"add", "-"},
                         "otpauth://totp/x?secret=" + rfcSecret + "&issuer=" + std::string(1025, 'i') + "\n");
    EXPECT_EQ(uri.exitCode, 1);
    EXPECT_EQ(uri.err, "The issuer is longer than 1024 bytes.\n");
    EXPECT_TRUE(list().empty());
}

TEST_F(VaultCommandTest, RecoverListsPrintsAndImportsSetAsideLists) {
    const std::string kept = add("otpauth://hotp/Kept?secret=" + rfcSecret + "&counter=3");
    auto tokens = list();
    const fs::path directory = home_ / "keychain";
    const fs::path item = directory / "genp_com.kestrivane.authenticator.tokens_vault.item";
    // The file keychain stores the token list as plain JSON, so a real record can serve as the
    // pattern for the set-aside ones.
    const std::string stored = slurp(item);

    // A list the store could not read, kept aside by an earlier start: one good record with the
    // kept token's id and a higher counter, one new token, one broken record.
    nlohmann::json setAside = nlohmann::json::parse(stored);
    setAside[0]["counter"] = 9;
    // Copied after the counter was raised, so it carries 9 too. The new id alone is what makes it
    // a different token.
    nlohmann::json fresh = setAside[0];
    fresh["id"] = "0F8E3C1A-5B2D-4E7F-9A6B-1C2D3E4F5A6B";
    fresh["issuer"] = "Recovered";
    setAside.push_back(fresh);
    setAside.push_back({{"broken", true}});
    const fs::path recovery = directory / "genp_com.kestrivane.authenticator.tokens_vault.recovered.1.item";
    // The stream is a temporary that closes at the end of the statement, so the content is on file
    // before the next command reads it. The name between "tokens_" and ".item" is what the
    // commands take as the recovery item's name.
    std::ofstream(recovery, std::ios::binary) << setAside.dump();
    ::chmod(recovery.c_str(), 0600);

    // Listing still succeeds; the notice goes to standard error and leaves the list on standard
    // output parseable.
    ProgramRun listed = run({"list"});
    EXPECT_EQ(listed.exitCode, 0);
    EXPECT_NE(listed.err.find("\"vault.recovered.1\""), std::string::npos) << listed.err;
    EXPECT_NE(listed.err.find("kestrivane-auth recover"), std::string::npos) << listed.err;

    ProgramRun overview = run({"recover"});
    EXPECT_EQ(overview.exitCode, 0) << overview.err;
    EXPECT_TRUE(overview.out.starts_with("vault.recovered.1\tnot readable as a whole: ")) << overview.out;

    ProgramRun printed = run({"recover", "vault.recovered.1", "--print"});
    EXPECT_EQ(printed.exitCode, 0);
    // Printed unchanged, including the broken record, with just a newline added.
    EXPECT_EQ(printed.out, setAside.dump() + "\n");

    ProgramRun notOne = run({"recover", "vault", "--print"});
    EXPECT_EQ(notOne.exitCode, 2) << "only recovery items, never the vault itself";

    ProgramRun imported = run({"recover", "vault.recovered.1", "--import"});
    EXPECT_EQ(imported.exitCode, 0) << imported.err;
    // The three records add up: the new id is imported, the kept id is already there and goes from
    // 3 to 9, and the broken one is left over.
    EXPECT_EQ(imported.err,
              "Imported 1 token from \"vault.recovered.1\" and raised 1 counter; 1 was in the vault "
              "already. 1 record is not a readable token and stays in the recovery item.\n");
    std::map<std::string, nlohmann::json> byId;
    for (const auto& token : list())
        byId[token["id"]] = token;
    ASSERT_EQ(byId.size(), 2u);
    EXPECT_EQ(byId[kept]["counter"], 9) << "the higher counter wins";
    EXPECT_EQ(byId["0F8E3C1A-5B2D-4E7F-9A6B-1C2D3E4F5A6B"]["issuer"], "Recovered");
    EXPECT_TRUE(fs::exists(recovery)) << "the unreadable record is still kept";
}

} // namespace
} // namespace kestrivane::vault
