#include "vault/AddTokenForm.h"

#include "otp/OTPAuthParser.h"
#include "vault/TokenStore.h"

#include <QString>

namespace kestrivane::vault {

namespace {

// White space and line breaks at both ends, in the Unicode sense (tabs, no-break spaces, line
// and paragraph separators included).
std::string trimmed(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed().toStdString();
}

// Spaces (U+0020 only) removed anywhere, then upper case; tabs and line breaks stay, so that the
// code check refuses them as invalid Base32 characters.
std::string normalisedSecret(std::string_view secret) {
    std::string withoutSpaces;
    withoutSpaces.reserve(secret.size());
    for (char c : secret) {
        if (c != ' ')
            withoutSpaces += c;
    }
    QString text = QString::fromUtf8(withoutSpaces.data(), static_cast<qsizetype>(withoutSpaces.size()));
    std::string upper = text.toUpper().toStdString();
    text.fill(QChar(u'\0'));
    std::fill(withoutSpaces.begin(), withoutSpaces.end(), '\0');
    return upper;
}

std::string describe(const std::exception& failure) {
    if (const auto* error = dynamic_cast<const Error*>(&failure))
        return error->description();
    return failure.what();
}

} // namespace

bool AddTokenForm::canImport(std::string_view importURI) {
    return !trimmed(importURI).empty();
}

bool AddTokenForm::canSave(const ManualTokenEntry& entry) {
    return !trimmed(entry.secret).empty();
}

AddTokenForm::Outcome AddTokenForm::importFromURI(std::string_view importURI, otp::UnixTime now) {
    otp::AuthToken token;
    try {
        token = otp::OTPAuthParser::parse(trimmed(importURI), now);
        // Only proves that the token can make a code; the code itself is not needed.
        (void)otp::OTPGenerator::code(token, now);
    } catch (const std::exception& failure) {
        return {std::nullopt, describe(failure)};
    }
    store_.add(token);
    return {token, std::nullopt};
}

AddTokenForm::Outcome AddTokenForm::saveManual(const ManualTokenEntry& entry, otp::UnixTime now) {
    otp::AuthToken token;
    token.kind = otp::AuthToken::Kind::totp;
    token.issuer = trimmed(entry.issuer);
    token.account = trimmed(entry.account);
    token.secretBase32 = normalisedSecret(entry.secret);
    token.algorithm = entry.algorithm;
    token.digits = entry.digits;
    token.period = entry.period;
    token.counter = 0;
    token.createdAt = now.seconds - otp::referenceDateOffset;
    try {
        token.id = otp::Uuid::random();
        (void)otp::OTPGenerator::code(token, now);
    } catch (const std::exception& failure) {
        return {std::nullopt, describe(failure)};
    }
    store_.add(token);
    return {token, std::nullopt};
}

} // namespace kestrivane::vault
