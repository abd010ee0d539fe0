// An import as one change of the list: duplicates skipped, one save, nothing kept when the save
// fails; and transfer codes in the add-token form's URI field.

#include "TokenFixtures.h"
#include "otp/Base32.h"
#include "platform/keychain/memory/MemoryKeychain.h"
#include "transfer/Migration.h"
#include "vault/AddTokenForm.h"
#include "vault/TokenDuplicates.h"
#include "vault/TokenStore.h"

#include <gtest/gtest.h>

namespace kestrivane::vault {
namespace {

using platform::MemoryKeychain;
using namespace testing;

// Checks how a batch of tokens enters the list: the batch is compared with what the keychain holds
// at that moment, the new ones are appended, and one save writes them all. The comparison is
// tested first by itself, then through the store's addAll(), then through the form, which hands it
// the tokens of a transfer code. Keychain update calls serve as the count of saves. A failed save
// must leave both the store's list and the keychain item as they were.
const std::string service = "com.kestrivane.authenticator.tokens";
const otp::UnixTime now{1'766'000'000.25};

TEST(TokenDuplicates, SameCredentialWhateverItsSpellingIdOrCounter) {
    // A counter-based token at 5, so the case with counter 99 changes a value that is in use.
    const otp::AuthToken stored = tokenWithIssuer("Example", 5, otp::AuthToken::Kind::hotp);
    struct Case {
        const char* name;
        // The edits are lambdas without captures, which convert to a plain function pointer. Each
        // one changes a copy of the stored token.
        void (*edit)(otp::AuthToken&);
        bool same;
    };
    const Case cases[] = {
        {"a new id, counter and creation time",
         [](otp::AuthToken& t) {
             t.id = otp::Uuid::random();
             t.counter = 99;
             t.createdAt = 1;
         },
         true},
        {"the secret in lower case with fill and spaces",
         [](otp::AuthToken& t) { t.secretBase32 = "gezd gnbv gy3t qojq gezd gnbv gy3t qojq===="; }, true},
        {"another secret", [](otp::AuthToken& t) { t.secretBase32 = "JBFHX9CSUMMI2IFV"; }, false},
        {"another kind", [](otp::AuthToken& t) { t.kind = otp::AuthToken::Kind::totp; }, false},
        {"another algorithm", [](otp::AuthToken& t) { t.algorithm = otp::AuthToken::Algorithm::sha256; },
         false},
        {"another code length", [](otp::AuthToken& t) { t.digits = 8; }, false},
        {"another period", [](otp::AuthToken& t) { t.period = 60; }, false},
        {"another issuer", [](otp::AuthToken& t) { t.issuer = "example"; }, false},
        {"another account", [](otp::AuthToken& t) { t.account = "other@example.com"; }, false},
        {"issuer and account moved across",
         [](otp::AuthToken& t) {
             t.issuer = "Example:someone";
             t.account = "@example.com";
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        otp::AuthToken candidate = stored;
        c.edit(candidate);
        EXPECT_EQ(isSameToken(stored, candidate), c.same);
        // The split must agree with isSameToken: the one candidate lands in exactly one of the two
        // lists, so the sizes are 1 and 0 or 0 and 1.
        const DuplicateSplit split = splitDuplicates({stored}, {candidate});
        EXPECT_EQ(split.alreadyStored.size(), c.same ? 1u : 0u);
        EXPECT_EQ(split.fresh.size(), c.same ? 0u : 1u);
    }
    // Two secrets that are not Base32 are the same only when written the same.
    otp::AuthToken a = stored, b = stored;
    // Neither secret decodes, since a hyphen is not Base32. If two failed decodings counted as
    // equal, different tokens would be taken for one and the second would be dropped.
    a.secretBase32 = "NOT-BASE32";
    b.secretBase32 = "NOT-BASE33";
    EXPECT_FALSE(isSameToken(a, b));
    EXPECT_TRUE(isSameToken(a, a));
}

// The keychain is shared with the store, so tests can make its calls fail, count them and read the
// stored item directly. A second store can also be opened on it to act as another window.
class ImportIntoStoreTest : public ::testing::Test {
protected:
    std::vector<otp::AuthToken> stored() const {
        auto blob = keychain_->peek(vaultItem(service));
        return blob ? otp::decodeTokenList(*blob) : std::vector<otp::AuthToken>{};
    }
    // Every save starts with one update (followed by an add when the item does not exist yet).
    int saves() const { return keychain_->callCount(MemoryKeychain::Call::update); }

    std::shared_ptr<MemoryKeychain> keychain_ = std::make_shared<MemoryKeychain>();
    TokenStore store_{std::make_unique<KeychainTokenStore>(keychain_, service, "vault")};
};

TEST_F(ImportIntoStoreTest, AddsTheNewTokensWithOneSave) {
    const otp::AuthToken existing = tokenWithIssuer("Existing");
    store_.add(existing);
    // Adding the first token was a save too, so the count is taken after it and only the
    // difference matters.
    const int before = saves();

    otp::AuthToken again = existing;
    // With a new id, only the credential itself can reveal the duplicate.
    again.id = otp::Uuid::random();
    const otp::AuthToken first = tokenWithIssuer("First", 0, otp::AuthToken::Kind::hotp);
    const otp::AuthToken second = tokenWithIssuer("Second");
    otp::AuthToken secondTwice = second;
    secondTwice.id = otp::Uuid::random();

    // In order: First is new, again matches the stored Existing, Second is new, and secondTwice
    // matches the Second taken just before it. The batch is thus checked against itself as well as
    // against the list, giving two added and two already stored.
    const TokenStore::AddAllResult result = store_.addAll({first, again, second, secondTwice});
    EXPECT_EQ(saves(), before + 1);
    EXPECT_EQ(issuersOf(result.added), (std::vector<std::string>{"First", "Second"}));
    EXPECT_EQ(issuersOf(result.alreadyStored), (std::vector<std::string>{"Existing", "Second"}));
    // New tokens go behind the existing ones in the order of the batch.
    EXPECT_EQ(issuersOf(store_.tokens()), (std::vector<std::string>{"Existing", "First", "Second"}));
    EXPECT_EQ(stored(), store_.tokens());
    EXPECT_FALSE(store_.lastChangeFailed());

    // Nothing new: the list stays as it is.
    const TokenStore::AddAllResult none = store_.addAll({again});
    EXPECT_TRUE(none.added.empty());
    EXPECT_EQ(none.alreadyStored.size(), 1u);
    EXPECT_EQ(issuersOf(stored()), (std::vector<std::string>{"Existing", "First", "Second"}));
}

TEST_F(ImportIntoStoreTest, AFailedSaveKeepsNoneOfTheImport) {
    // This token makes the keychain item exist, so the import below saves by update, the call that
    // is about to fail.
    store_.add(tokenWithIssuer("Existing"));
    const std::vector<otp::AuthToken> before = stored();
    keychain_->failCalls(MemoryKeychain::Call::update, platform::keychainInteractionNotAllowed);

    const TokenStore::AddAllResult result = store_.addAll({tokenWithIssuer("A"), tokenWithIssuer("B")});
    EXPECT_TRUE(result.added.empty());
    EXPECT_TRUE(store_.lastChangeFailed());
    EXPECT_EQ(store_.lastError(), "Keychain operation failed with status -25308.");
    EXPECT_EQ(issuersOf(store_.tokens()), (std::vector<std::string>{"Existing"}));
    // The store's list and the keychain item are checked separately, because a rollback of one
    // alone would let them drift apart.
    EXPECT_EQ(stored(), before);

    keychain_->clearFailures();
    // A is accepted as new, so the failed import left nothing behind that would mark it as a
    // duplicate.
    EXPECT_EQ(store_.addAll({tokenWithIssuer("A")}).added.size(), 1u);
    EXPECT_EQ(issuersOf(stored()), (std::vector<std::string>{"Existing", "A"}));
}

TEST_F(ImportIntoStoreTest, DuplicatesAreToldAgainstTheListAsStoredNow) {
    // Another window imported the same file a moment ago; this store has not looked since.
    TokenStore other(std::make_unique<KeychainTokenStore>(keychain_, service, "vault"));
    const otp::AuthToken shared = tokenWithIssuer("Shared");
    ASSERT_EQ(other.addAll({shared}).added.size(), 1u);
    // The store's own list is still empty here, so Shared can be recognised only by reading the
    // keychain again.
    ASSERT_TRUE(store_.tokens().empty());

    otp::AuthToken sameAgain = shared;
    sameAgain.id = otp::Uuid::random();
    const TokenStore::AddAllResult result = store_.addAll({sameAgain, tokenWithIssuer("Mine")});
    EXPECT_EQ(issuersOf(result.added), (std::vector<std::string>{"Mine"}));
    EXPECT_EQ(issuersOf(result.alreadyStored), (std::vector<std::string>{"Shared"}));
    // Shared is kept and comes first. A save built on the old empty list would have overwritten it
    // with Mine alone.
    EXPECT_EQ(issuersOf(stored()), (std::vector<std::string>{"Shared", "Mine"}));
    EXPECT_EQ(issuersOf(store_.tokens()), (std::vector<std::string>{"Shared", "Mine"}));
}

std::string transferCode(const std::vector<otp::AuthToken>& tokens) {
    // The tokens must fit in one code. A function that returns a value cannot use ASSERT, so the
    // count is only expected, and at(0) throws on an empty list instead of reading past its end.
    const transfer::MigrationExport exported = transfer::writeMigrationUris(tokens);
    EXPECT_EQ(exported.uris.size(), 1u);
    return exported.uris.at(0);
}

TEST_F(ImportIntoStoreTest, TheAddTokenFormTakesATransferCodeWhole) {
    AddTokenForm form(store_);
    const otp::AuthToken a = tokenWithIssuer("Alpha");
    const otp::AuthToken b = tokenWithIssuer("Beta", 3, otp::AuthToken::Kind::hotp);
    // The spaces and the line break stand for a careless paste; they must be trimmed before the
    // code is recognised.
    const std::string code = "  " + transferCode({a, b}) + "\n";
    ASSERT_TRUE(AddTokenForm::canImport(code));

    const int before = saves();
    const AddTokenForm::Outcome outcome = form.importFromURI(code, now);
    EXPECT_FALSE(outcome.error);
    EXPECT_FALSE(outcome.note);
    ASSERT_EQ(outcome.addedTokens.size(), 2u);
    // The single token in the outcome is the first of those added, for callers that show only one.
    EXPECT_EQ(outcome.added->id, outcome.addedTokens[0].id);
    EXPECT_EQ(saves(), before + 1);
    EXPECT_EQ(issuersOf(stored()), (std::vector<std::string>{"Alpha", "Beta"}));
    // The counter has to travel with the code: a counter-based token restarted at zero would give
    // codes its server no longer accepts.
    EXPECT_EQ(stored()[1].counter, 3u);

    // The same code again: nothing new, so the form stays open with the report.
    const AddTokenForm::Outcome again = form.importFromURI(code, now);
    EXPECT_FALSE(again.added);
    // With nothing added, the report comes as the error. When at least one token is added, as in
    // the next case, it comes as a note beside the success.
    EXPECT_EQ(again.error, "0 imported, 2 already in the vault, 0 refused.");

    // One new token beside a known one: added, and the report says what was skipped.
    const AddTokenForm::Outcome mixed = form.importFromURI(transferCode({a, tokenWithIssuer("Gamma")}), now);
    ASSERT_EQ(mixed.addedTokens.size(), 1u);
    EXPECT_EQ(mixed.added->issuer, "Gamma");
    EXPECT_EQ(mixed.note, "1 imported, 1 already in the vault, 0 refused.");

    const AddTokenForm::Outcome broken = form.importFromURI("otpauth-migration://offline?data=AAAA", now);
    EXPECT_FALSE(broken.added);
    EXPECT_NE(broken.error->find("The otpauth-migration URI is not valid"), std::string::npos);
    // Alpha, Beta and Gamma: neither the repeated code nor the broken one changed the list.
    EXPECT_EQ(stored().size(), 3u);
}

TEST_F(ImportIntoStoreTest, ATransferCodeThatCannotBeSavedAddsNothing) {
    AddTokenForm form(store_);
    // The vault is empty, so the save needs an add after its update, and the add fails.
    keychain_->failCalls(MemoryKeychain::Call::add, platform::keychainIOError);
    const AddTokenForm::Outcome outcome =
        form.importFromURI(transferCode({tokenWithIssuer("Alpha"), tokenWithIssuer("Beta")}), now);
    EXPECT_FALSE(outcome.added);
    EXPECT_EQ(outcome.error, "Keychain operation failed with status -36.");
    EXPECT_TRUE(store_.tokens().empty());
    // No item at all was created, not even one with an empty list.
    EXPECT_FALSE(keychain_->peek(vaultItem(service)));
}

} // namespace
} // namespace kestrivane::vault
