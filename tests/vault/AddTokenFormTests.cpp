// The add-token form's logic: what enables its buttons, how the manual fields become a token,
// the one code that proves a token before it is added, and the messages of failures.

#include "TokenFixtures.h"
#include "otp/OTPAuthParser.h"
#include "platform/keychain/memory/MemoryKeychain.h"
#include "vault/AddTokenForm.h"
#include "vault/TokenStore.h"

#include <functional>
#include <gtest/gtest.h>

namespace kestrivane::vault {
namespace {

using platform::MemoryKeychain;

// Runs the add-token form against a real token store on an in-memory keychain, where each failure
// can be provoked and each write counted. Text goes in as a URI or as manual fields, is trimmed
// and checked, becomes a token and is saved; the outcome then holds either the added token or an
// error message. Tests compare that outcome with the store's list and with what the keychain
// holds, since a token counts as added only when all three agree. The time is passed in as a
// constant, so creation times can be compared exactly.
const otp::UnixTime now{1'766'000'000.25};
const std::string uri = "otpauth://totp/Example:alice@example.com?secret=JBFHX9CSUMMI2IFV&issuer=Example";

// Each test gets its own keychain, store and form. They are declared in the order they depend on
// each other, because the store is built from the keychain and the form from the store.
class AddTokenFormTest : public ::testing::Test {
protected:
    std::shared_ptr<MemoryKeychain> keychain_ = std::make_shared<MemoryKeychain>();
    TokenStore store_{
        std::make_unique<KeychainTokenStore>(keychain_, "com.kestrivane.authenticator.tokens", "vault")};
    AddTokenForm form_{store_};

    // Decodes the keychain item directly, without asking the store, so a match proves that the
    // save arrived. No item reads as an empty list.
    std::vector<otp::AuthToken> stored() const {
        auto blob = keychain_->peek(testing::vaultItem("com.kestrivane.authenticator.tokens"));
        return blob ? otp::decodeTokenList(*blob) : std::vector<otp::AuthToken>{};
    }
};

TEST(AddTokenFormButtons, EnabledOnlyWithTextBesidesWhiteSpace) {
    struct Case {
        const char* name;
        std::string text;
        bool enabled;
    };
    const Case cases[] = {
        {"empty", "", false},
        {"spaces", "   ", false},
        {"spaces and line breaks", " \n\t\r\n ", false},
        {"no-break and ideographic spaces", "\u00a0\u3000", false},
        {"text", "otpauth://totp/x?secret=A", true},
        {"text among spaces", "  x  ", true},
    };
    for (const auto& c : cases) {
        // The same text is tried as a pasted URI and as a manual secret, since both buttons follow
        // one rule. White space includes the Unicode kinds, such as U+00A0 and U+3000.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AddTokenForm::canImport(c.text), c.enabled);
        ManualTokenEntry entry;
        entry.secret = c.text;
        EXPECT_EQ(AddTokenForm::canSave(entry), c.enabled);
    }
    ManualTokenEntry onlySecret;
    onlySecret.secret = "JBSWY3DP";
    EXPECT_TRUE(AddTokenForm::canSave(onlySecret)) << "issuer and account may stay empty";
}

TEST_F(AddTokenFormTest, ImportTrimsTheURIAndAddsTheParsedToken) {
    auto outcome = form_.importFromURI(" \n\t" + uri + "\n  ", now);
    ASSERT_FALSE(outcome.error) << *outcome.error;
    ASSERT_TRUE(outcome.added);
    auto expected = otp::OTPAuthParser::parse(uri, now);
    // Each parse gives the token a new id, so it is copied over before the comparison. The
    // creation time needs no such step, because both parses get the same time.
    expected.id = outcome.added->id;
    EXPECT_EQ(*outcome.added, expected) << "exactly as the parser returned it";
    EXPECT_EQ(store_.tokens(), (std::vector{expected}));
    EXPECT_EQ(stored(), (std::vector{expected}));
}

// A single otpauth URI is added without a look for duplicates, unlike a transfer code. The two
// entries differ by id.
TEST_F(AddTokenFormTest, ImportingTheSameURITwiceAddsTwoTokens) {
    ASSERT_TRUE(form_.importFromURI(uri, now).added);
    ASSERT_TRUE(form_.importFromURI(uri, now).added);
    ASSERT_EQ(store_.tokens().size(), 2u);
    EXPECT_NE(store_.tokens()[0].id, store_.tokens()[1].id);
}

TEST_F(AddTokenFormTest, FailuresGiveTheSourcesMessageAndAddNothing) {
    struct Case {
        const char* name;
        std::string uri;
        const char* message;
    };
    const Case cases[] = {
        {"not a URI", "hello", "Enter a valid otpauth:// URI."},
        {"unsupported type", "otpauth://motp/x?secret=JBSWY3DP",
         "Only TOTP and HOTP otpauth URIs are supported."},
        {"no secret", "otpauth://totp/x?issuer=A", "The otpauth URI does not contain a secret."},
        {"secret not Base32", "otpauth://totp/x?secret=JBSWY3D1", "Invalid Base32 character: 1"},
        {"nine digits", "otpauth://totp/x?secret=JBSWY3DP&digits=9",
         "Only 6, 7, and 8 digit OTP codes are supported."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = form_.importFromURI(c.uri, now);
        EXPECT_FALSE(outcome.added);
        // The error is an optional, and an empty optional never equals a text, so a missing
        // message fails here too.
        EXPECT_EQ(outcome.error, c.message);
    }
    EXPECT_TRUE(store_.tokens().empty());
    // With no item in the keychain, none of the refused URIs got as far as a save.
    EXPECT_EQ(keychain_->itemCount(), 0u);
}

TEST_F(AddTokenFormTest, ManualEntryBecomesATimeBasedTokenWithCleanedFields) {
    ManualTokenEntry entry;
    entry.issuer = "  Example Corp \n";
    entry.account = "\talice@example.com ";
    // Spaces are dropped inside the secret as well as around it, and letters become capitals, so
    // this is stored as JBSWY3DPEHPK3PXP.
    entry.secret = " jbsw y3dp ehpk 3pxp ";
    entry.algorithm = otp::AuthToken::Algorithm::sha512;
    entry.digits = 8;
    entry.period = 60;
    auto outcome = form_.saveManual(entry, now);
    ASSERT_FALSE(outcome.error) << *outcome.error;
    ASSERT_TRUE(outcome.added);

    const auto& token = *outcome.added;
    EXPECT_EQ(token.kind, otp::AuthToken::Kind::totp);
    EXPECT_EQ(token.issuer, "Example Corp");
    EXPECT_EQ(token.account, "alice@example.com");
    EXPECT_EQ(token.secretBase32, "JBFHX9CSUMMI2IFV");
    EXPECT_EQ(token.algorithm, otp::AuthToken::Algorithm::sha512);
    EXPECT_EQ(token.digits, 8);
    EXPECT_EQ(token.period, 60);
    EXPECT_EQ(token.counter, 0u);
    // createdAt counts from a different starting point than Unix time, so the offset is
    // subtracted. The fraction .25 is exact in binary and is not lost to rounding.
    EXPECT_DOUBLE_EQ(token.createdAt, now.seconds - otp::referenceDateOffset);
    EXPECT_EQ(store_.tokens(), (std::vector{token}));
    EXPECT_EQ(stored(), (std::vector{token}));
}

TEST_F(AddTokenFormTest, EmptyIssuerAndAccountAreStoredEmpty) {
    ManualTokenEntry entry;
    // Trimming leaves nothing of this issuer, and the account is never set. Both are accepted as
    // empty text.
    entry.issuer = "   ";
    entry.secret = "JBSWY3DP";
    auto outcome = form_.saveManual(entry, now);
    ASSERT_TRUE(outcome.added);
    EXPECT_EQ(outcome.added->issuer, "");
    EXPECT_EQ(outcome.added->account, "");
}

TEST_F(AddTokenFormTest, ManualFailuresKeepTheFormOpenUntilALaterSuccessAddsOneToken) {
    struct Case {
        const char* name;
        std::string secret;
        std::int64_t digits;
        const char* message;
    };
    // Only spaces are removed from inside a secret. A tab, a line break or a hyphen there stays
    // and is named by the Base32 check, though a tab or line break around pasted text is trimmed.
    const Case cases[] = {
        {"tab inside the secret", "JBSW\tY3DP", 6, "Invalid Base32 character: \t"},
        {"line break inside the secret", "JBSW\nY3DP", 6, "Invalid Base32 character: \n"},
        {"not Base32", "JBSW-Y3DP", 6, "Invalid Base32 character: -"},
        {"digits out of range", "JBSWY3DP", 9, "Only 6, 7, and 8 digit OTP codes are supported."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualTokenEntry entry;
        entry.secret = c.secret;
        entry.digits = c.digits;
        auto outcome = form_.saveManual(entry, now);
        EXPECT_FALSE(outcome.added);
        EXPECT_EQ(outcome.error, c.message);
    }
    EXPECT_TRUE(store_.tokens().empty());

    // The same form object is used after four refusals. One token in the list afterwards shows
    // that none of the refused entries was kept for later. Only the secret is set, so the entry's
    // default digits, period and algorithm must be valid.
    ManualTokenEntry good;
    good.secret = "JBSWY3DP";
    EXPECT_TRUE(form_.saveManual(good, now).added);
    EXPECT_EQ(store_.tokens().size(), 1u);
}

TEST_F(AddTokenFormTest, TextThatCannotBeStoredIsRefusedBeforeItIsAdded) {
    ManualTokenEntry entry;
    // The byte FF cannot occur in UTF-8. The space after it matters: a hex escape takes in every
    // hex digit that follows, and the b of "byte" is one.
    entry.issuer = "Bad \xff byte";
    entry.secret = "JBSWY3DP";
    auto outcome = form_.saveManual(entry, now);
    EXPECT_FALSE(outcome.added);
    EXPECT_EQ(outcome.error, "The token list cannot be stored: a text field is not valid UTF-8.");
    EXPECT_TRUE(store_.tokens().empty());

    // Nothing unstorable sits in the list, so the next token saves normally.
    entry.issuer = "Good";
    EXPECT_TRUE(form_.saveManual(entry, now).added);
    // The earlier refusal must not linger as an error of the store once a good token is saved.
    EXPECT_FALSE(store_.lastError());
    EXPECT_EQ(stored().size(), 1u);
}

// One oversized token would make every later save of the whole list fail or crawl: the form
// refuses it with a message and adds nothing.
TEST_F(AddTokenFormTest, OversizedInputIsRefusedAndNothingIsAdded) {
    struct Case {
        const char* name;
        // A case holds a call rather than a text, because the limits apply to both ways in: the
        // URI and the manual fields.
        std::function<AddTokenForm::Outcome(AddTokenForm&)> enter;
        std::string message;
    };
    // One character over the limit of 4096. The letter A is valid Base32, so length is the only
    // reason to refuse it.
    const std::string longSecret(4097, 'A');
    // The field cases go one byte over their limit: 1025 against 1024. In the URI case the filler
    // alone is 65536 bytes, so the text before it takes the whole URI past the limit.
    const Case cases[] = {
        {"URI over 64 KiB",
         [](AddTokenForm& f) { return f.importFromURI(uri + "&x=" + std::string(64 * 1024, 'x'), now); },
         "The URI is longer than 65536 bytes."},
        {"issuer over 1 KiB from a URI",
         [](AddTokenForm& f) {
             // This URI is little more than 1 KiB long, far under the limit for a URI, so it is
             // the issuer's own limit that refuses it.
             return f.importFromURI(
                 "otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&issuer=" + std::string(1025, 'i'), now);
         },
         "The issuer is longer than 1024 bytes."},
        {"account over 1 KiB by hand",
         [](AddTokenForm& f) {
             ManualTokenEntry entry;
             entry.secret = "JBSWY3DP";
             entry.account = std::string(1025, 'a');
             return f.saveManual(entry, now);
         },
         "The account is longer than 1024 bytes."},
        {"secret over 4 KiB by hand",
         [&](AddTokenForm& f) {
             ManualTokenEntry entry;
             entry.secret = longSecret;
             return f.saveManual(entry, now);
         },
         "The secret is longer than 4096 bytes."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = c.enter(form_);
        EXPECT_FALSE(outcome.added);
        EXPECT_EQ(outcome.error, c.message);
    }
    // A save starts with an update and may go on to an add. A sum of zero means that no input was
    // even offered to the keychain.
    EXPECT_EQ(keychain_->callCount(MemoryKeychain::Call::update) +
                  keychain_->callCount(MemoryKeychain::Call::add),
              0);
}

// A save that fails leaves the store's list as it is stored, so the token is not in it: the form
// says so and stays open with what was typed or pasted, which may not be had again.
TEST_F(AddTokenFormTest, FailedSaveIsTheFormsFailure) {
    // Nothing is stored yet, so the save finds no item to update and goes on to add, which is the
    // call made to fail.
    keychain_->failCalls(MemoryKeychain::Call::add, platform::keychainIOError);
    auto outcome = form_.importFromURI(uri, now);
    EXPECT_FALSE(outcome.added);
    EXPECT_EQ(outcome.error, "Keychain operation failed with status -36.");
    EXPECT_TRUE(store_.tokens().empty());
    // The store reports the same failure as the form, so the two messages cannot disagree.
    EXPECT_EQ(store_.lastError(), "Keychain operation failed with status -36.");
}

} // namespace
} // namespace kestrivane::vault
