/*
 * Turns the loosely typed fields of an imported entry into a checked token, or into a refusal with
 * a readable reason. A reader fills EntryFields inside BatchCollector::entry, which then calls
 * buildToken; an EntryRefused from either step is recorded under the name entryName makes. The
 * checks run in a fixed order and the first failure gives the reason. A token joins the batch only
 * after it has produced a code.
 */
#include "transfer/ImportBatch.h"

#include "otp/Base32.h"
#include "otp/Text.h"
#include "otp/Unicode.h"

#include <string.h>

namespace kestrivane::transfer {

namespace {

// Independent of the locale; bytes outside a to z stay as they are.
std::string asciiUpper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

// A value of the file quoted in a reason: short, and only printable ASCII, so that a reason never
// carries a file's control characters or a secret-sized text.
std::string quoted(std::string_view value) {
    // The limit counts bytes, and each byte of a multi-byte character shows as its own question
    // mark.
    std::string shown;
    for (char c : value.substr(0, 24))
        shown += (c >= 0x20 && c < 0x7f) ? c : '?';
    if (value.size() > 24)
        shown += "...";
    return "\"" + shown + "\"";
}

// An empty text passes, so an entry may lack an issuer or an account.
std::string textField(const std::string& value, const char* what) {
    if (!otp::unicode::isValidUtf8(value))
        throw EntryRefused(std::string("the ") + what + " is not UTF-8 text");
    return std::string(otp::trimWhitespaceAndNewlines(value));
}

} // namespace

// explicit_bzero is used because an ordinary memset just before the string is freed could be
// optimised away.
EntryFields::~EntryFields() {
    explicit_bzero(secretBase32.data(), secretBase32.size());
}

// Trims for itself, because a refused entry's fields may never have reached the trimming in
// buildToken. With both empty, the name is empty.
std::string entryName(const std::string& issuer, const std::string& account) {
    const std::string i(otp::trimWhitespaceAndNewlines(issuer));
    const std::string a(otp::trimWhitespaceAndNewlines(account));
    if (!i.empty() && !a.empty())
        return i + " (" + a + ")";
    return i.empty() ? a : i;
}

otp::AuthToken buildToken(const EntryFields& fields, otp::UnixTime now) {
    otp::AuthToken token;
    const std::string type = asciiUpper(fields.type);
    if (type == "TOTP")
        token.kind = otp::AuthToken::Kind::totp;
    else if (type == "HOTP")
        token.kind = otp::AuthToken::Kind::hotp;
    else
        throw EntryRefused("tokens of the type " + quoted(fields.type) +
                           " cannot be imported: only TOTP and HOTP tokens make codes here");

    const std::optional<otp::AuthToken::Algorithm> algorithm =
        otp::algorithmFromRawValue(asciiUpper(fields.algorithm));
    if (!algorithm)
        throw EntryRefused("the algorithm " + quoted(fields.algorithm) +
                           " is not supported: only SHA1, SHA256 and SHA512 are");
    token.algorithm = *algorithm;

    if (fields.digits < 6 || fields.digits > 8)
        throw EntryRefused(std::to_string(fields.digits) +
                           "-digit codes are not supported: only 6, 7 and 8 digits are");
    token.digits = fields.digits;
    // Checked for HOTP entries too; the default of 30 lets those without a period through.
    if (fields.period < 1)
        throw EntryRefused("the period of " + std::to_string(fields.period) + " seconds is not valid");
    token.period = fields.period;
    token.counter = fields.counter;

    // Trimming happens before the length limits are applied, so surrounding white space does not
    // count towards them.
    token.issuer = textField(fields.issuer, "issuer");
    token.account = textField(fields.account, "account name");
    // A text no person types: one such token would make every later save of the list crawl.
    if (token.issuer.size() > maxImportedIssuerBytes)
        throw EntryRefused("the issuer is longer than " + std::to_string(maxImportedIssuerBytes) + " bytes");
    if (token.account.size() > maxImportedAccountBytes)
        throw EntryRefused("the account name is longer than " + std::to_string(maxImportedAccountBytes) + " bytes");

    // Raw bytes, when set, win over the Base32 text.
    if (fields.secretBytes) {
        if (fields.secretBytes->size() > maxImportedSecretBytes)
            throw EntryRefused("the secret is longer than " + std::to_string(maxImportedSecretBytes) + " bytes");
        if (fields.secretBytes->empty())
            throw EntryRefused("the secret is empty");
        token.secretBase32 = otp::Base32::encode(fields.secretBytes->span());
    } else {
        SecureBytes bytes;
        try {
            bytes = otp::Base32::decode(fields.secretBase32);
        } catch (const otp::Base32Error&) {
            // Translated because the collector catches only EntryRefused; a Base32Error would get
            // past it and end the import of the whole file.
            throw EntryRefused("the secret is not valid Base32");
        }
        if (bytes.empty())
            throw EntryRefused(fields.secretBase32.empty() ? "the secret is missing" : "the secret is empty");
        if (bytes.size() > maxImportedSecretBytes)
            throw EntryRefused("the secret is longer than " + std::to_string(maxImportedSecretBytes) + " bytes");
        // Encoding the decoded bytes again gives one spelling, however the file wrote the secret.
        token.secretBase32 = otp::Base32::encode(bytes.span());
    }

    token.id = otp::Uuid::random();
    // Shifts the time from the epoch of `now` to the reference date that createdAt counts from.
    token.createdAt = now.seconds - otp::referenceDateOffset;
    try {
        (void)otp::OTPGenerator::code(token, now); // proves it, as the add-token form does
    } catch (const Error& failure) {
        // Turns a failure to generate a code into a refusal of this entry alone.
        throw EntryRefused(failure.description());
    }
    return token;
}

// Refusals keep the entry numbers they came with, and this batch keeps its own format name.
void BatchCollector::append(ImportBatch&& other) {
    for (auto& token : other.tokens)
        batch_.tokens.push_back(std::move(token));
    for (auto& refusal : other.refusals)
        batch_.refusals.push_back(std::move(refusal));
}

} // namespace kestrivane::transfer
