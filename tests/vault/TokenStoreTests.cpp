// The observable store: display order, the three operations and their saves, failures kept in
// lastError, and the stored list surviving a load that failed.

#include "TokenFixtures.h"
#include "otp/OTPGenerator.h"
#include "platform/keychain/memory/MemoryKeychain.h"
#include "vault/TokenStore.h"

#include <QLocale>
#include <functional>
#include <gtest/gtest.h>

namespace kestrivane::vault {
namespace {

using platform::MemoryKeychain;
using namespace testing;

// Used with the account "vault", both in start() and as the default of vaultItem, so the store and
// the direct checks below address the same item.
const std::string service = "com.kestrivane.authenticator.tokens";

// Tests plant a list directly in an in-memory keychain, start a store over it, make changes, and
// then compare what the store shows with what the keychain holds. store() and stored() go around
// the TokenStore, so they can also play another program or look at the vault while reads are set
// to fail.
class TokenStoreTest : public ::testing::Test {
protected:
    // The default locale is global to the process and the display order must not hang on the
    // machine's setting. TearDown sets the C locale again, also for a test that switched locales
    // itself.
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override { QLocale::setDefault(QLocale::c()); }

    void store(const std::vector<otp::AuthToken>& tokens) {
        keychain_->put(vaultItem(service), otp::encodeTokenList(tokens));
    }
    std::vector<otp::AuthToken> stored() const {
        // A missing item comes back as an empty list, so stored() alone cannot tell "no vault"
        // from "a vault with no tokens".
        auto blob = keychain_->peek(vaultItem(service));
        return blob ? otp::decodeTokenList(*blob) : std::vector<otp::AuthToken>{};
    }
    // Every store made here shares keychain_. Calling it again therefore stands for a restart of
    // the program, or for a second program beside the first.
    std::unique_ptr<TokenStore> start() {
        return std::make_unique<TokenStore>(
            std::make_unique<KeychainTokenStore>(keychain_, service, "vault"));
    }
    // Counts updates and adds together, so a test need not know whether a save creates the item or
    // replaces it. The counts keep growing through a test, so most checks compare with a value
    // taken just before the step; what store() plants is not counted.
    int writes() const {
        return keychain_->callCount(MemoryKeychain::Call::update) +
               keychain_->callCount(MemoryKeychain::Call::add);
    }

    // Shared with the storage of each store, so the contents outlast any single store and can be
    // read by the next.
    std::shared_ptr<MemoryKeychain> keychain_ = std::make_shared<MemoryKeychain>();
};

TEST_F(TokenStoreTest, LoadsInDisplayOrder) {
    struct Case {
        const char* name;
        std::vector<std::string> storedIssuers;
        std::vector<std::string> displayed;
    };
    // Three rows worked out: an empty issuer is placed as "Token", and Tango, Token, Tower puts it
    // in the middle. "Service10" comes before "Service2" because 1 is less than 2 at the first
    // differing character. É and é tie once case is ignored, so they keep their stored order,
    // after e and before f.
    const Case cases[] = {
        {"case is ignored", {"beta", "Alpha", "gamma"}, {"Alpha", "beta", "gamma"}},
        {"equal issuers keep their stored order", {"alpha", "Alpha", "ALPHA"}, {"alpha", "Alpha", "ALPHA"}},
        {"empty issuer sorts as Token", {"Tower", "", "Tango"}, {"Tango", "", "Tower"}},
        {"digits compare one by one",
         {"Service2", "Service10", "Service1"},
         {"Service1", "Service10", "Service2"}},
        {"accents count, case does not", {"f", "É", "e", "é"}, {"e", "É", "é", "f"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<otp::AuthToken> tokens;
        for (const auto& issuer : c.storedIssuers)
            tokens.push_back(tokenWithIssuer(issuer));
        store(tokens);
        EXPECT_EQ(issuersOf(start()->tokens()), c.displayed);
    }
}

TEST_F(TokenStoreTest, CaseIsIgnoredAndEqualIssuersKeepTheirOrderInEveryLocale) {
    // "alpha" is stored before "Alpha", so a collation that used case to break the tie could swap
    // them in some locale. The expected list is the same for all three.
    for (const QLocale& locale : {QLocale::c(), QLocale(QLocale::German, QLocale::Germany),
                                  QLocale(QLocale::Swedish, QLocale::Sweden)}) {
        SCOPED_TRACE(locale.name().toStdString());
        // Set before start(), because the sorting happens while the store loads.
        QLocale::setDefault(locale);
        store({tokenWithIssuer("beta"), tokenWithIssuer("alpha"), tokenWithIssuer("Alpha"),
               tokenWithIssuer("Gamma")});
        EXPECT_EQ(issuersOf(start()->tokens()),
                  (std::vector<std::string>{"alpha", "Alpha", "beta", "Gamma"}));
    }
}

TEST_F(TokenStoreTest, EmptyVaultLoadsWithoutError) {
    auto tokenStore = start();
    EXPECT_TRUE(tokenStore->tokens().empty());
    EXPECT_FALSE(tokenStore->lastError());
    // A null text, not just an empty one, is what stands for "no error" here.
    EXPECT_TRUE(tokenStore->lastErrorText().isNull());
    EXPECT_EQ(writes(), 0) << "starting writes nothing";
}

TEST_F(TokenStoreTest, AddAppendsWithoutSortingUntilTheNextStart) {
    // Stored out of order, so the expected list below shows both rules: the loaded part is sorted
    // to Beta, Gamma, and the added tokens stay behind it.
    store({tokenWithIssuer("Gamma"), tokenWithIssuer("Beta")});
    auto tokenStore = start();
    int changes = 0;
    // Connected after start(), so the load is not counted. A lambda without a context object is
    // called directly when the signal is emitted, so the count is current as soon as add()
    // returns.
    QObject::connect(tokenStore.get(), &TokenStore::tokensChanged, [&] { ++changes; });
    auto added = tokenWithIssuer("Aaa");
    tokenStore->add(added);
    // The same token with the same id again: add() keeps both entries, whereas restore() refuses
    // an id that is already present.
    tokenStore->add(added);

    EXPECT_EQ(issuersOf(tokenStore->tokens()), (std::vector<std::string>{"Beta", "Gamma", "Aaa", "Aaa"}))
        << "no sorting and no duplicate test";
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(issuersOf(stored()), (std::vector<std::string>{"Beta", "Gamma", "Aaa", "Aaa"}));
    EXPECT_EQ(tokenStore->count(), 4);
    EXPECT_EQ(tokenStore->tokenList().size(), 4);
    EXPECT_FALSE(tokenStore->tokenList().front().toMap().contains("secretBase32"))
        << "QML never sees secrets";
    // A new start sorts the whole list, which moves both "Aaa" entries to the front.
    EXPECT_EQ(issuersOf(start()->tokens()), (std::vector<std::string>{"Aaa", "Aaa", "Beta", "Gamma"}));
}

TEST_F(TokenStoreTest, DeleteRemovesEveryTokenWithTheIdAndAlwaysSaves) {
    auto kept = tokenWithIssuer("Kept");
    auto gone = tokenWithIssuer("Gone");
    // The copy shares the id of "Gone" and differs only in issuer, so one remove must take both.
    auto twin = gone;
    twin.issuer = "Gone twin";
    store({kept, gone, twin});
    auto tokenStore = start();

    tokenStore->remove(gone);
    EXPECT_EQ(issuersOf(tokenStore->tokens()), (std::vector<std::string>{"Kept"}));
    EXPECT_EQ(stored(), (std::vector{kept}));

    // An unknown id saves the unchanged list, and that success clears an earlier failure.
    keychain_->failCalls(MemoryKeychain::Call::update, -1);
    // Failing update is enough to stop this save, since the vault item already exists and is
    // replaced rather than added.
    tokenStore->add(tokenWithIssuer("Unsaved"));
    ASSERT_TRUE(tokenStore->lastError());
    keychain_->clearFailures();
    int before = writes();
    tokenStore->remove(tokenWithIssuer("Never stored"));
    // Removing an unknown id still writes once. update() and incrementCounter() differ here: with
    // an unknown id they write nothing.
    EXPECT_EQ(writes(), before + 1);
    EXPECT_FALSE(tokenStore->lastError());
    EXPECT_EQ(issuersOf(stored()), (std::vector<std::string>{"Kept"})) << "the failed add stays unsaved";
}

TEST_F(TokenStoreTest, IncrementAdvancesTheFirstTokenWithTheIdAndSaves) {
    auto counterToken = tokenWithIssuer("Counter", 5, otp::AuthToken::Kind::hotp);
    store({counterToken});
    auto tokenStore = start();
    tokenStore->incrementCounter(counterToken);

    ASSERT_EQ(tokenStore->tokens().size(), 1u);
    EXPECT_EQ(tokenStore->tokens()[0].counter, 6u);
    EXPECT_EQ(stored()[0].counter, 6u);
    // The expected token is built by hand with counter 6. A counter-based code follows from secret
    // and counter, so equal codes show that the listed token is ready to give the next code.
    auto expected = counterToken;
    expected.counter = 6;
    EXPECT_EQ(otp::OTPGenerator::code(tokenStore->tokens()[0], {}), otp::OTPGenerator::code(expected, {}));
}

TEST_F(TokenStoreTest, IncrementOfUnknownIdChangesAndSavesNothing) {
    store({tokenWithIssuer("Counter", 5, otp::AuthToken::Kind::hotp)});
    keychain_->failCalls(MemoryKeychain::Call::copy, -1);
    auto tokenStore = start(); // a failed load, so lastError holds a message that must stay
    keychain_->clearFailures();
    auto error = tokenStore->lastError();
    // This id was not in the list shown, so the call leaves the old message alone. A token that
    // was shown and then deleted by another store is a different case, which does report an error.
    tokenStore->incrementCounter(tokenWithIssuer("Unknown"));
    EXPECT_EQ(writes(), 0);
    EXPECT_EQ(tokenStore->lastError(), error);
}

TEST_F(TokenStoreTest, CounterAtItsLargestValueIsRefusedUnchanged) {
    // 18446744073709551615 is 2^64 - 1, the largest 64-bit counter. Adding one would wrap to 0 and
    // make the token repeat its codes from the start, so the advance is refused.
    auto counterToken = tokenWithIssuer("Counter", 18446744073709551615u, otp::AuthToken::Kind::hotp);
    store({counterToken});
    auto tokenStore = start();
    int errorChanges = 0;
    QObject::connect(tokenStore.get(), &TokenStore::lastErrorChanged, [&] { ++errorChanges; });
    tokenStore->incrementCounter(counterToken);

    EXPECT_EQ(tokenStore->tokens()[0].counter, 18446744073709551615u);
    EXPECT_EQ(stored()[0].counter, 18446744073709551615u);
    EXPECT_EQ(writes(), 0);
    EXPECT_EQ(tokenStore->lastError(),
              "The counter of this token is at its largest value and cannot be advanced.");
    // One refusal gives one signal; the observer was connected after the load.
    EXPECT_EQ(errorChanges, 1);
    EXPECT_TRUE(tokenStore->lastChangeFailed());
}

TEST_F(TokenStoreTest, UpdateChangesTheTextsInPlaceAndSaves) {
    auto a = tokenWithIssuer("Alpha");
    auto b = tokenWithIssuer("Beta", 7, otp::AuthToken::Kind::hotp);
    auto c = tokenWithIssuer("Gamma");
    store({a, b, c});
    auto tokenStore = start();

    // "Zeta" would sort behind "Gamma", yet the token stays at index 1: an edit does not sort,
    // only the next start does.
    tokenStore->update(b.id, "Zeta", "new@example.com");
    auto expected = b;
    expected.issuer = "Zeta";
    expected.account = "new@example.com";
    EXPECT_EQ(tokenStore->tokens(), (std::vector{a, expected, c})) << "id, secret, counter and place kept";
    EXPECT_EQ(stored(), (std::vector{a, expected, c}));
    EXPECT_FALSE(tokenStore->lastError());

    const int before = writes();
    tokenStore->update(tokenWithIssuer("Unknown").id, "X", "Y");
    // Compared with the count after the first update, so the save made above does not disturb the
    // check.
    EXPECT_EQ(writes(), before) << "an unknown id saves nothing";
    EXPECT_EQ(tokenStore->tokens(), (std::vector{a, expected, c}));
}

TEST_F(TokenStoreTest, UpdateWhoseSaveFailsKeepsTheOldTexts) {
    auto a = tokenWithIssuer("Alpha");
    auto b = tokenWithIssuer("Beta");
    store({a, b});
    auto tokenStore = start();
    // Only update fails, so the store can still read the vault and the error comes from the write
    // itself. The list is expected to keep the old texts because the new ones did not reach the
    // vault.
    keychain_->failCalls(MemoryKeychain::Call::update, -61);
    tokenStore->update(b.id, "Changed", "changed");
    EXPECT_EQ(tokenStore->tokens(), (std::vector{a, b}));
    EXPECT_EQ(tokenStore->lastError(), "Keychain operation failed with status -61.");
    EXPECT_TRUE(tokenStore->lastChangeFailed());
    EXPECT_EQ(stored(), (std::vector{a, b}));
}

TEST_F(TokenStoreTest, UpdateRefusesOversizedTextsAndTokensRemovedElsewhere) {
    auto a = tokenWithIssuer("Alpha");
    store({a});
    auto tokenStore = start();
    const int before = writes();
    // One byte over the limit. With plain ASCII, characters and bytes are the same number, so 1025
    // of them just miss the 1024 named in the message.
    tokenStore->update(a.id, std::string(maxIssuerBytes + 1, 'x'), "");
    EXPECT_EQ(tokenStore->lastError(), "The issuer is longer than 1024 bytes.");
    tokenStore->update(a.id, "", std::string(maxAccountBytes + 1, 'x'));
    EXPECT_EQ(tokenStore->lastError(), "The account is longer than 1024 bytes.");
    EXPECT_EQ(writes(), before);
    EXPECT_EQ(tokenStore->tokens(), (std::vector{a}));

    // Another program removed it meanwhile: the edit does not bring it back.
    store({});
    // The store still lists the token while the vault no longer holds it. The update notices this
    // from the stored list, refuses, and leaves the list shown as empty as the stored one.
    tokenStore->update(a.id, "Back", "");
    EXPECT_EQ(tokenStore->lastError(), "This token was removed from the vault elsewhere; nothing was changed.");
    EXPECT_TRUE(stored().empty());
    EXPECT_TRUE(tokenStore->tokens().empty());
}

TEST_F(TokenStoreTest, RestorePutsATokenBackAtItsPlace) {
    auto a = tokenWithIssuer("Alpha");
    auto b = tokenWithIssuer("Beta", 9, otp::AuthToken::Kind::hotp);
    auto c = tokenWithIssuer("Gamma");
    struct Case {
        const char* name;
        std::size_t position;
        std::vector<otp::AuthToken> expected;
    };
    // Positions count within the stored pair a, c: 0 is before a, 1 is between them and 2 is the
    // end. 7 lies past the end and is treated as the end, so the token is still put back when the
    // list has shrunk meanwhile.
    const Case cases[] = {
        {"first", 0, {b, a, c}},
        {"middle", 1, {a, b, c}},
        {"last", 2, {a, c, b}},
        {"beyond a list that got shorter", 7, {a, c, b}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        store({a, c});
        auto tokenStore = start();
        tokenStore->restore(b, k.position);
        EXPECT_EQ(tokenStore->tokens(), k.expected);
        EXPECT_EQ(stored(), k.expected);
        // Finds where b is expected and reads the counter stored there. It must be 9 as before the
        // delete, since a restore that began again at 0 would give codes already used.
        EXPECT_EQ(stored()[static_cast<std::size_t>(
                      std::find(k.expected.begin(), k.expected.end(), b) - k.expected.begin())].counter, 9u);
        // Twice is once: a token with that id is already there.
        const int before = writes();
        // Position 0 differs from where b sits in most cases, so this also shows that a repeated
        // restore does not move the token.
        tokenStore->restore(b, 0);
        EXPECT_EQ(tokenStore->tokens(), k.expected);
        EXPECT_EQ(writes(), before);
    }
}

TEST_F(TokenStoreTest, FailedReadLeavesAnEmptyListAndTheMessage) {
    store({tokenWithIssuer("Stored")});
    // Only copy is made to fail. The list itself stays in the keychain, so the empty list below
    // means "could not read", not "nothing stored".
    keychain_->failCalls(MemoryKeychain::Call::copy, platform::keychainInteractionNotAllowed);
    auto tokenStore = start();
    EXPECT_TRUE(tokenStore->tokens().empty());
    EXPECT_EQ(tokenStore->lastError(), "Keychain operation failed with status -25308.");
    EXPECT_EQ(tokenStore->lastErrorText(), "Keychain operation failed with status -25308.");
}

// A list that shows a change the vault does not hold would look saved: a failed save leaves the
// list as it is stored, for every kind of change.
TEST_F(TokenStoreTest, FailedSaveLeavesTheListAsItIsStored) {
    auto counterToken = tokenWithIssuer("Counter", 5, otp::AuthToken::Kind::hotp);
    auto kept = tokenWithIssuer("Kept");
    struct Case {
        const char* name;
        // Takes the store as an argument because each case runs against a newly started one.
        std::function<void(TokenStore&)> change;
    };
    const Case cases[] = {
        {"add", [](TokenStore& s) { s.add(tokenWithIssuer("Added")); }},
        {"delete", [&](TokenStore& s) { s.remove(kept); }},
        {"advance", [&](TokenStore& s) { EXPECT_FALSE(s.incrementCounter(counterToken)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the failure left by the case before, so that start() begins from an ordinary
        // keychain and only the change under test fails.
        keychain_->clearFailures();
        store({counterToken, kept});
        auto tokenStore = start();
        // Taken after the load and before the failure is set. "Counter" and "Kept" are stored in
        // sorted order already, so the list shown and the list stored agree from the beginning.
        const auto shown = tokenStore->tokens();
        keychain_->failCalls(MemoryKeychain::Call::update, -61);
        c.change(*tokenStore);
        EXPECT_EQ(tokenStore->tokens(), shown);
        EXPECT_EQ(tokenStore->lastError(), "Keychain operation failed with status -61.");
        EXPECT_TRUE(tokenStore->lastChangeFailed());
        EXPECT_EQ(stored(), (std::vector{counterToken, kept}));
    }

    // The next successful save stores its own change only.
    keychain_->clearFailures();
    auto tokenStore = start();
    tokenStore->add(tokenWithIssuer("Later"));
    EXPECT_FALSE(tokenStore->lastError());
    EXPECT_FALSE(tokenStore->lastChangeFailed());
    // "Added" from the failed case is absent: a failed change leaves nothing behind for a later
    // save to carry along.
    EXPECT_EQ(issuersOf(start()->tokens()), (std::vector<std::string>{"Counter", "Kept", "Later"}));
}

TEST_F(TokenStoreTest, SaveAfterUndecodableLoadKeepsTheOldBlobAndSaysWhere) {
    // The array is not closed, so the blob cannot be decoded. The keychain read itself succeeds,
    // which sets this apart from a locked vault: there are bytes to keep, and the next save may go
    // ahead once they are set aside.
    const std::string broken = "[{\"id\":\"not a token\"}";
    keychain_->put(vaultItem(service), broken);
    auto tokenStore = start();
    ASSERT_TRUE(tokenStore->lastError());
    EXPECT_TRUE(tokenStore->tokens().empty());

    tokenStore->add(tokenWithIssuer("New"));
    EXPECT_EQ(keychain_->peek(vaultItem(service, "vault.recovered.1")), broken) << "kept byte for byte";
    EXPECT_EQ(issuersOf(stored()), (std::vector<std::string>{"New"}));
    // The save worked, yet lastError is set, because it carries the note that names the recovery
    // item. lastChangeFailed() is what tells a caller whether the change was stored.
    ASSERT_TRUE(tokenStore->lastError());
    EXPECT_NE(tokenStore->lastError()->find("\"vault.recovered.1\""), std::string::npos)
        << *tokenStore->lastError();

    EXPECT_FALSE(tokenStore->lastChangeFailed()) << "the new list was saved";

    // Set aside once: the next save is an ordinary one and clears the note.
    tokenStore->add(tokenWithIssuer("Newer"));
    EXPECT_FALSE(tokenStore->lastError());
    // A second recovery item would mean that the good list saved by the first add had been taken
    // for a broken one.
    EXPECT_FALSE(keychain_->peek(vaultItem(service, "vault.recovered.2")));
}

TEST_F(TokenStoreTest, SaveWhileTheVaultStillCannotBeReadWritesNothing) {
    store({tokenWithIssuer("Stored")});
    // The failure stays in force through the add, so the second attempt to read fails as well. The
    // next test clears it in between and gets the opposite result.
    keychain_->failCalls(MemoryKeychain::Call::copy, platform::keychainInteractionNotAllowed);
    auto tokenStore = start();

    tokenStore->add(tokenWithIssuer("Added while locked"));
    // Zero in total, not just since the add: neither the failed start nor the refused change
    // touched the vault.
    EXPECT_EQ(writes(), 0) << "nothing may replace a list that could not be read";
    EXPECT_TRUE(tokenStore->lastChangeFailed());
    EXPECT_EQ(tokenStore->lastError(), "Keychain operation failed with status -25308.");
    EXPECT_TRUE(tokenStore->loadFailed());
    EXPECT_TRUE(tokenStore->keychainLocked());
    EXPECT_TRUE(tokenStore->tokens().empty()) << "the unsaved token is not shown as if it were stored";
    EXPECT_EQ(issuersOf(stored()), (std::vector<std::string>{"Stored"}));
}

TEST_F(TokenStoreTest, SaveAfterTheVaultBecameReadableMergesTheStoredList) {
    store({tokenWithIssuer("Zulu"), tokenWithIssuer("Bravo")});
    keychain_->failCalls(MemoryKeychain::Call::copy, platform::keychainNotAvailable);
    auto tokenStore = start();
    keychain_->clearFailures();

    // The add reads the vault again, and this time it succeeds. The two stored tokens come in
    // sorted as in a normal load, Bravo before Zulu, and the new one is appended to them.
    tokenStore->add(tokenWithIssuer("Added"));
    EXPECT_EQ(issuersOf(tokenStore->tokens()), (std::vector<std::string>{"Bravo", "Zulu", "Added"}));
    EXPECT_EQ(issuersOf(stored()), (std::vector<std::string>{"Bravo", "Zulu", "Added"}));
    EXPECT_FALSE(tokenStore->lastError());
    // The old list could be read after all, so it was merged and no recovery item was made beside
    // the vault.
    EXPECT_EQ(keychain_->itemCount(), 1u) << "nothing to set aside";
}

// Two stores over one vault stand for the app and a command run beside it: each change is
// applied to the stored list by id, so neither writes back what it did not see.
TEST_F(TokenStoreTest, ChangesFromTwoStoresAreAppliedToTheStoredListById) {
    auto counterToken = tokenWithIssuer("Counter", 5, otp::AuthToken::Kind::hotp);
    auto other = tokenWithIssuer("Other");
    store({counterToken, other});
    // Both stores load the same list with the counter at 5. What either does from here on is
    // unknown to the other until it reads the vault again.
    auto app = start();
    auto elsewhere = start();

    auto added = tokenWithIssuer("Added elsewhere");
    elsewhere->add(added);
    elsewhere->incrementCounter(counterToken);
    // The app still shows 5 while the vault holds 6. Advancing its own copy would give 6 a second
    // time and so repeat a code; advancing the stored value gives 7.
    auto advanced = app->incrementCounter(counterToken);
    ASSERT_TRUE(advanced);
    EXPECT_EQ(advanced->counter, 7u) << "the stored counter, advanced elsewhere, is the one advanced";
    EXPECT_EQ(issuersOf(stored()), (std::vector<std::string>{"Counter", "Other", "Added elsewhere"}));
    EXPECT_EQ(stored()[0].counter, 7u);
    EXPECT_EQ(app->tokens(), stored()) << "the list shown is the list saved";

    // The app still lists "Other" when it removes another token. Writing its own list back would
    // revive "Other", so the delete has to be applied to the stored list.
    elsewhere->remove(other);
    app->remove(added);
    EXPECT_EQ(issuersOf(stored()), (std::vector<std::string>{"Counter"}))
        << "the delete elsewhere is not undone";
}

TEST_F(TokenStoreTest, AdvancingATokenDeletedElsewhereIsAnErrorAndSavesNothing) {
    auto counterToken = tokenWithIssuer("Counter", 5, otp::AuthToken::Kind::hotp);
    store({counterToken, tokenWithIssuer("Other")});
    auto app = start();
    // A short-lived second store does the delete, so the app's list still holds the token when it
    // tries to advance it.
    start()->remove(counterToken);
    const int before = writes();

    EXPECT_FALSE(app->incrementCounter(counterToken));
    EXPECT_EQ(writes(), before);
    EXPECT_TRUE(app->lastChangeFailed());
    EXPECT_EQ(app->lastError(), "This token was removed from the vault elsewhere; nothing was changed.");
    // Even a refused change brings the list up to date: the token deleted elsewhere is gone from
    // the app as well.
    EXPECT_EQ(issuersOf(app->tokens()), (std::vector<std::string>{"Other"}))
        << "the list shows what is stored";
}

TEST_F(TokenStoreTest, RefreshTakesInOtherChangesKeepingTheOrderShown) {
    auto alpha = tokenWithIssuer("Alpha");
    auto beta = tokenWithIssuer("Beta");
    auto gamma = tokenWithIssuer("Gamma", 1, otp::AuthToken::Kind::hotp);
    // Stored in reverse, so the order shown comes from the sorting at start and differs from the
    // order the vault began with.
    store({gamma, beta, alpha});
    auto app = start();
    auto appended = tokenWithIssuer("Aaa");
    app->add(appended); // shown last, as the one just added
    ASSERT_EQ(issuersOf(app->tokens()), (std::vector<std::string>{"Alpha", "Beta", "Gamma", "Aaa"}));

    // Makes one change of each kind for the refresh to take in: Beta is removed, Gamma goes from 1
    // to 2, and Abc is new.
    auto elsewhere = start();
    elsewhere->remove(beta);
    elsewhere->incrementCounter(gamma);
    elsewhere->add(tokenWithIssuer("Abc"));
    const int before = writes();
    app->refresh();
    EXPECT_EQ(writes(), before) << "a refresh only reads";
    // Tokens already shown keep their relative places and the new one goes last. Sorting would
    // give Aaa, Abc, Alpha, Gamma, and rows would jump while the list is on screen.
    EXPECT_EQ(issuersOf(app->tokens()), (std::vector<std::string>{"Alpha", "Gamma", "Aaa", "Abc"}));
    EXPECT_EQ(app->tokens()[1].counter, 2u);
    EXPECT_FALSE(app->lastError());
}

TEST_F(TokenStoreTest, OversizedTextsAreRefusedAndNothingIsSaved) {
    struct Case {
        const char* name;
        // Fills one field with the given number of ASCII characters, so the count is also the size
        // in bytes. The other fields stay short and cannot be the cause of a refusal.
        std::function<void(otp::AuthToken&, std::size_t)> set;
        std::size_t limit;
        const char* message;
    };
    const Case cases[] = {
        {"issuer", [](otp::AuthToken& t, std::size_t n) { t.issuer.assign(n, 'i'); }, maxIssuerBytes,
         "The issuer is longer than 1024 bytes."},
        {"account", [](otp::AuthToken& t, std::size_t n) { t.account.assign(n, 'a'); }, maxAccountBytes,
         "The account is longer than 1024 bytes."},
        {"secret", [](otp::AuthToken& t, std::size_t n) { t.secretBase32.assign(n, 'A'); }, maxSecretBytes,
         "The secret is longer than 4096 bytes."},
    };
    // One store serves all cases and its vault starts empty, so the accepted tokens add up for the
    // count at the end.
    auto tokenStore = start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fits = tokenWithIssuer("Fits");
        c.set(fits, c.limit);
        tokenStore->add(fits);
        // Also shows that an accepted add resets the failure state left by the previous case's
        // refusal.
        EXPECT_FALSE(tokenStore->lastChangeFailed()) << "exactly the limit is fine";

        auto tooLong = tokenWithIssuer("Too long");
        c.set(tooLong, c.limit + 1);
        const int before = writes();
        tokenStore->add(tooLong);
        EXPECT_EQ(writes(), before);
        EXPECT_TRUE(tokenStore->lastChangeFailed());
        EXPECT_EQ(tokenStore->lastError(), c.message);
    }
    // One token per case was accepted, the one exactly at its limit; a refused one that slipped in
    // would raise the number.
    EXPECT_EQ(stored().size(), std::size(cases));
}

TEST_F(TokenStoreTest, ReloadAfterAFailureRecoversTheList) {
    store({tokenWithIssuer("Stored")});
    keychain_->failCalls(MemoryKeychain::Call::copy, -1);
    auto tokenStore = start();
    keychain_->clearFailures();
    int changes = 0;
    // Connected once the failed load is over, so the single change counted is the message being
    // cleared by the reload.
    QObject::connect(tokenStore.get(), &TokenStore::lastErrorChanged, [&] { ++changes; });
    tokenStore->reload();
    EXPECT_EQ(issuersOf(tokenStore->tokens()), (std::vector<std::string>{"Stored"}));
    EXPECT_FALSE(tokenStore->lastError());
    EXPECT_EQ(changes, 1);
}

} // namespace
} // namespace kestrivane::vault
