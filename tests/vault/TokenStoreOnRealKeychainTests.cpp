// The store on the real backends: a locked keyring at start is "could not look" and nothing
// overwrites the stored list; a writer killed at any moment never loses a saved token.

#include "TokenFixtures.h"
#include "platform/keychain/file/FileKeychain.h"
#include "platform/keychain/lock/ItemLock.h"
#include "platform/keychain/secretservice/SecretServiceKeychain.h"
#include "support/keyring/TestKeyring.h"
#include "vault/TokenStore.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kestrivane::vault {
namespace {

using namespace testing;

// The random numbers keep runs apart in the user's keyring and the temporary directory, which
// outlive the process, so a run does not meet items that another one left.
std::string uniqueName(std::string_view stem) {
    std::random_device device;
    return std::string(stem) + "." + std::to_string(device()) + std::to_string(device());
}

TEST(TokenStoreOnSecretService, LockedKeyringAtStartIsAnErrorAndNothingOverwritesTheList) {
    ASSERT_TRUE(::kestrivane::testing::secretServiceRuns());
    auto keychain = std::make_shared<platform::SecretServiceKeychain>();
    std::string service = uniqueName("com.kestrivane.test.tokens");
    // Each call builds a fresh storage over the same item, so storage()->load() reads the keyring
    // itself and not a list held by the store under test.
    auto storage = [&] { return std::make_unique<KeychainTokenStore>(keychain, service, "vault"); };
    auto stored = tokenWithIssuer("Stored");
    storage()->save({stored});

    auto addedWhileLocked = tokenWithIssuer("Added while locked");
    // Declared outside the block because one store must live through both phases: its first load
    // fails under the lock, and the add after the unlock goes through the same object.
    std::unique_ptr<TokenStore> tokenStore;
    {
        ::kestrivane::testing::LockedKeyring locked;
        // Without a keyring that is really locked the load would succeed and the expectations
        // below would test nothing.
        ASSERT_TRUE(locked.locked());
        tokenStore = std::make_unique<TokenStore>(storage());
        EXPECT_TRUE(tokenStore->tokens().empty());
        EXPECT_EQ(tokenStore->lastError(), "Keychain operation failed with status -25308.");

        tokenStore->add(addedWhileLocked);
        EXPECT_EQ(tokenStore->lastError(), "Keychain operation failed with status -25308.");
        EXPECT_TRUE(tokenStore->keychainLocked());
        EXPECT_TRUE(tokenStore->tokens().empty()) << "the unsaved token is not shown as saved";
    }
    // Read only after the block has ended, because the keyring has to be unlocked again for this
    // load.
    EXPECT_EQ(storage()->load(), (std::vector{stored})) << "the locked keyring kept the stored list";

    // Unlocked: the next save keeps the stored token and adds its own.
    tokenStore->add(tokenWithIssuer("Added after unlock"));
    EXPECT_FALSE(tokenStore->lastError());
    EXPECT_FALSE(tokenStore->loadFailed());
    // "Added while locked" is missing on purpose: a refused add is not queued, and the caller has
    // to repeat it.
    EXPECT_EQ(issuersOf(storage()->load()), (std::vector<std::string>{"Stored", "Added after unlock"}));
    EXPECT_EQ(tokenStore->tokens(), storage()->load());
    keychain->remove(vaultItem(service));
}

// Writers of an older version, racing to create the vault, left several items. The first read
// folds them into one: every token once, the highest counter of each, and every other item's blob
// kept as a recovery item that the note names.
TEST(TokenStoreOnSecretService, SeveralVaultItemsAreMergedIntoOneAndTheOthersKept) {
    ASSERT_TRUE(::kestrivane::testing::secretServiceRuns());
    auto keychain = std::make_shared<platform::SecretServiceKeychain>();
    const std::string service = uniqueName("com.kestrivane.test.tokens");
    auto shared = tokenWithIssuer("Shared", 3, otp::AuthToken::Kind::hotp);
    // The copy keeps the id, so both entries are one token seen at counters 3 and 9. The merge
    // must keep 9, since going back to 3 would repeat codes already used.
    auto advancedElsewhere = shared;
    advancedElsewhere.counter = 9;
    auto onlyFirst = tokenWithIssuer("Only first");
    auto onlySecond = tokenWithIssuer("Only second");
    const std::string first = otp::encodeTokenList({shared, onlyFirst});
    const std::string second = otp::encodeTokenList({onlySecond, advancedElsewhere});
    // Well-formed JSON that is not a token. It gives the merge nothing to take in, so its bytes
    // have to survive as they are.
    const std::string broken = "[{\"broken\":true}]";
    for (const auto& blob : {first, second, broken})
        ASSERT_TRUE(::kestrivane::testing::createDuplicateItem(vaultItem(service), blob));

    // Constructing the store loads the list, and that load does the merging; the test makes no
    // change of its own before the checks.
    TokenStore store(std::make_unique<KeychainTokenStore>(keychain, service, "vault"));
    ASSERT_FALSE(store.loadFailed()) << store.lastError().value_or("");
    // Keyed by issuer, so the check does not depend on the order of the merged list. A second
    // "Shared" entry would be hidden by the map; the size check of 3 on the saved list below
    // catches that.
    std::map<std::string, std::uint64_t> counters;
    for (const auto& token : store.tokens())
        counters[token.issuer] = token.counter;
    EXPECT_EQ(counters,
              (std::map<std::string, std::uint64_t>{{"Shared", 9}, {"Only first", 0}, {"Only second", 0}}));
    // A load that succeeded can still set lastError: the note about the merge is delivered there,
    // and loadFailed() tells it from a real failure.
    ASSERT_TRUE(store.lastError());
    EXPECT_NE(store.lastError()->find("3 copies"), std::string::npos) << *store.lastError();

    auto all = keychain->copyAll(vaultItem(service));
    ASSERT_EQ(all.items.size(), 1u) << "one vault item is left";
    EXPECT_EQ(otp::decodeTokenList(all.items[0].view()).size(), 3u);
    // Three items went in and one vault item stays, so two blobs are set aside and numbered from
    // 1.
    ASSERT_EQ(store.recoveryItems(), (std::vector<std::string>{"vault.recovered.1", "vault.recovered.2"}));
    // The test does not fix which blob gets which number, so it collects the contents and looks
    // for the broken one among them.
    std::multiset<std::string> kept;
    for (const auto& account : store.recoveryItems()) {
        // The quotes are part of the search, so a longer account name that merely begins the same
        // way would not match.
        EXPECT_NE(store.lastError()->find("\"" + account + "\""), std::string::npos);
        auto copied = keychain->copy(vaultItem(service, account));
        ASSERT_EQ(copied.status, platform::keychainSuccess);
        kept.insert(std::string(copied.data->view()));
    }
    EXPECT_TRUE(kept.contains(broken)) << "the unreadable one is kept byte for byte";
    EXPECT_FALSE(store.recoveryNote().isEmpty());

    for (const auto& account : {"vault", "vault.recovered.1", "vault.recovered.2"})
        keychain->remove(vaultItem(service, account));
}

// Another process holds the vault's lock for longer than the bound: the change gives up with a
// message that says so, and nothing is written.
TEST(TokenStoreOnFiles, ChangeGivesUpWhenTheLockStaysTakenAndWritesNothing) {
    auto directory = std::filesystem::temp_directory_path() / uniqueName("kestrivane-lock");
    auto keychain = std::make_shared<platform::FileKeychain>(directory);
    auto storage =
        std::make_unique<KeychainTokenStore>(keychain, "com.kestrivane.authenticator.tokens", "vault");
    storage->save({tokenWithIssuer("Stored")});
    // Must be set before the storage is moved into the store below. The short bound keeps the test
    // quick and reappears as "200 milliseconds" in the expected message.
    storage->setLockBound(std::chrono::milliseconds(200));
    const auto lockFile = keychain->changeLockFile(vaultItem("com.kestrivane.authenticator.tokens"));
    TokenStore store(std::move(storage));

    {
        // The holder is in the same process as the store, so the test relies on the lock also
        // shutting out a second taker within one process.
        platform::ItemLock held = platform::ItemLock::acquire(lockFile, std::chrono::seconds(1));
        ASSERT_TRUE(held.held());
        store.add(tokenWithIssuer("Waited"));
        EXPECT_TRUE(store.lastChangeFailed());
        EXPECT_EQ(store.lastError(), "Another program is changing the token list: its lock " +
                                         lockFile.string() +
                                         " was not free within 200 milliseconds. Nothing was changed.");
        EXPECT_EQ(issuersOf(store.tokens()), (std::vector<std::string>{"Stored"}));
    }
    // The lock went free at the end of the block, so the same store can save again. "Waited" was
    // dropped, not postponed, and so does not appear beside "After".
    store.add(tokenWithIssuer("After"));
    EXPECT_FALSE(store.lastChangeFailed());
    EXPECT_EQ(issuersOf(store.storage().load()), (std::vector<std::string>{"Stored", "After"}));
    std::error_code ec;
    std::filesystem::remove_all(directory, ec);
}

// The child adds tokens one by one and reports each id once the store has saved it without
// error; it is killed at a random moment. Every reload must give a whole list holding every
// reported token.
TEST(TokenStoreOnFiles, KilledWriterNeverLosesASavedToken) {
    auto directory = std::filesystem::temp_directory_path() / uniqueName("kestrivane-crash");
    const std::string service = "com.kestrivane.authenticator.tokens";
    // Opens everything anew from the directory, so what the parent reloads can only have come
    // through the files.
    auto open = [&] {
        auto keychain = std::make_shared<platform::FileKeychain>(directory);
        return std::make_unique<TokenStore>(std::make_unique<KeychainTokenStore>(keychain, service, "vault"));
    };
    // The fixed seed repeats the sequence of delays. Where in a save the kill lands still depends
    // on scheduling.
    std::mt19937 random(1812);
    // Grows over all rounds: a token reported in round 0 must still be there after the kill in
    // round 19.
    std::set<std::string> saved;

    for (int round = 0; round < 20; ++round) {
        int reports[2];
        ASSERT_EQ(::pipe(reports), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child leaves only through _exit or the kill, so it does not return into the test
        // runner or run the exit handlers copied from the parent.
        if (child == 0) {
            ::close(reports[0]);
            auto tokenStore = open();
            // Exit codes 3, 4 and 5 stand for a failed open, a failed add and a failed report; the
            // parent prints the code if the child ends by itself.
            if (tokenStore->lastError())
                ::_exit(3);
            for (;;) {
                auto token = tokenWithIssuer("Round " + std::to_string(round));
                tokenStore->add(token);
                if (tokenStore->lastError())
                    ::_exit(4);
                // The report follows the check of the save. A kill in between leaves a token saved
                // but unreported, which the test allows; the reverse order would report tokens
                // that were not yet saved.
                std::string id = token.id.toString();
                if (::write(reports[1], id.data(), id.size()) != static_cast<ssize_t>(id.size()))
                    ::_exit(5);
            }
        }
        ::close(reports[1]);
        // The delay runs from 0 to 30 milliseconds, so a kill may land before the first save and a
        // round may report nothing.
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, 30'000)(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself with " << WEXITSTATUS(status);
        char report[36];
        // The pipe keeps the reports after the child's death. With both write ends closed, read
        // returns 0 once the pipe is drained, which ends the loop; each report is one id of 36
        // characters.
        while (::read(reports[0], report, sizeof report) == sizeof report)
            saved.insert(std::string(report, sizeof report));
        ::close(reports[0]);

        auto reloaded = open();
        // The streamed dereference is evaluated only when the assertion fails, which is when
        // lastError holds a value.
        ASSERT_FALSE(reloaded->lastError()) << "round " << round << ": " << *reloaded->lastError();
        std::set<std::string> present;
        for (const auto& token : reloaded->tokens())
            present.insert(token.id.toString());
        for (const auto& id : saved)
            ASSERT_TRUE(present.contains(id)) << "round " << round << ": saved token " << id << " was lost";
        // Each kill may leave the one token whose save finished but was not yet reported.
        EXPECT_LE(present.size(), saved.size() + static_cast<std::size_t>(round) + 1);
    }
    // If every kill came before the first save, the checks above would pass without testing
    // anything.
    EXPECT_FALSE(saved.empty()) << "no save got through";
    RecordProperty("saved_tokens", static_cast<int>(saved.size()));
    std::error_code ec;
    std::filesystem::remove_all(directory, ec);
}

} // namespace
} // namespace kestrivane::vault
