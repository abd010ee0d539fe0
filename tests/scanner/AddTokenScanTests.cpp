// The add-token form's scan: which scanned texts become tokens, and the message for the rest.
#include "platform/keychain/memory/MemoryKeychain.h"
#include "ui/AddTokenViewModel.h"
#include "vault/KeychainTokenStore.h"
#include "vault/TokenStore.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace kestrivane::ui {
namespace {

// One scanned text with its expected outcome. The issuer is compared for added tokens alone, so
// rows with an error leave it empty.
struct Case {
    const char* name;
    const char* scanned;
    const char* error; // how the form's message begins; nullptr: a token is added
    const char* issuer;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failure messages
// instead of the struct's raw bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class ScannedText : public testing::TestWithParam<Case> {};

TEST_P(ScannedText, takesTheImportPath) {
    const Case& c = GetParam();
    auto keychain = std::make_shared<platform::MemoryKeychain>();
    // Declared before the form, which is handed a plain pointer to it, so the store outlives the
    // form.
    vault::TokenStore store(std::make_unique<vault::KeychainTokenStore>(keychain));
    AddTokenViewModel form;
    form.setStore(&store);
    // Must be connected before the import, or a signal emitted during the call would be missed.
    QSignalSpy finished(&form, &AddTokenViewModel::finished);

    EXPECT_EQ(form.importScannedText(QString::fromUtf8(c.scanned)), c.error == nullptr);
    if (c.error) {
        // rfind with position 0 can match at the very start alone, so this is a prefix test. A
        // message may go on after the expected words, as the row for the transfer code allows.
        EXPECT_EQ(form.error().toStdString().rfind(c.error, 0), 0u) << form.error().toStdString();
        // A refused text must leave no trace: no token is stored and the form does not report that
        // it finished.
        EXPECT_TRUE(store.tokens().empty());
        EXPECT_EQ(finished.count(), 0);
    } else {
        EXPECT_FALSE(form.hasError());
        // Asserted rather than expected, because the next line indexes the first token.
        ASSERT_EQ(store.tokens().size(), 1u);
        EXPECT_EQ(store.tokens()[0].issuer, c.issuer);
        EXPECT_EQ(finished.count(), 1);
    }
}

// The accepted rows cover both sources of the issuer: the first has an issuer parameter, the
// second has none and takes "Caps" from the label "Caps:me". The second also needs the surrounding
// blanks dropped and the scheme matched without regard to case.
INSTANTIATE_TEST_SUITE_P(
    Table, ScannedText,
    testing::Values(
        Case{"otpauth_link", "otpauth://totp/Example:mara?secret=JBFHX9CSUMMI2IFV&issuer=Example", nullptr, "Example"},
        Case{"scheme_in_capitals_with_spaces", "  OTPAUTH://totp/Caps:me?secret=JBFHX9CSUMMI2IFV\n", nullptr, "Caps"},
        Case{"web_link", "https://example.com/", "The QR code does not contain an otpauth:// link.", ""},
        Case{"broker_link", "kestrivaneauth://device-enrolment?token=x", "The QR code does not contain an otpauth:// link.", ""},
        Case{"empty_text", "", "The QR code does not contain an otpauth:// link.", ""},
        Case{"otpauth_without_secret", "otpauth://totp/Example", "The otpauth URI does not contain a secret.", ""},
        // A transfer code is what the URI field takes too: its own reader's message, not ours.
        Case{"transfer_code_takes_the_import_path", "otpauth-migration://offline?data=AAAA",
             "The otpauth-migration URI is not valid", ""},
        Case{"unsupported_type", "otpauth://steam/Example?secret=JBFHX9CSUMMI2IFV",
             "Only TOTP and HOTP otpauth URIs are supported.", ""}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace kestrivane::ui
