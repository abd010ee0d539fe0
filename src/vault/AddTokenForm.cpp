#include "vault/AddTokenForm.h"

#include "otp/OTPAuthParser.h"
#include "otp/Text.h"
#include "otp/Unicode.h"
#include "transfer/ImportReport.h"
#include "transfer/Migration.h"
#include "vault/TokenStore.h"
#include "vault/VaultImport.h"

#include <string.h>

namespace kestrivane::vault {

namespace {

std::string trimmed(std::string_view text) {
    return std::string(otp::trimWhitespaceAndNewlines(text));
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
    std::string upper = otp::unicode::toUpper(withoutSpaces);
    explicit_bzero(withoutSpaces.data(), withoutSpaces.size());
    return upper;
}

// A token whose text the list cannot hold (not UTF-8) would be appended and then fail every
// later save of the whole list; it is refused here instead, like a token that makes no code.
void checkStorable(const otp::AuthToken& token) {
    (void)otp::encodeTokenList({token});
}

// A failed save leaves the store's list as it is stored: the form reports it and keeps its fields.
AddTokenForm::Outcome added(const TokenStore& store, const otp::AuthToken& token) {
    if (store.lastChangeFailed())
        return {
            std::nullopt, store.lastError().value_or("The token list could not be saved."), {}, std::nullopt};
    return {token, std::nullopt, {token}, std::nullopt};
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

AddTokenForm::Outcome AddTokenForm::importTransferCode(std::string_view uri, otp::UnixTime now) {
    VaultImportResult imported;
    try {
        transfer::ImportBatch batch = transfer::readMigrationUri(uri, now);
        for (const auto& token : batch.tokens)
            checkStorable(token);
        imported = importIntoVault(store_, std::move(batch));
    } catch (const std::exception& failure) {
        return {std::nullopt, describe(failure), {}, std::nullopt};
    }
    const transfer::ImportReport& report = imported.report;
    if (imported.added.empty())
        return {std::nullopt, report.text(), {}, std::nullopt};
    Outcome outcome{imported.added.front(), std::nullopt, std::move(imported.added), std::nullopt};
    if (report.alreadyInVault > 0 || !report.refused.empty())
        outcome.note = report.text();
    return outcome;
}

AddTokenForm::Outcome AddTokenForm::importFromURI(std::string_view importURI, otp::UnixTime now) {
    if (importURI.size() > maxURIBytes)
        return {std::nullopt,
                "The URI is longer than " + std::to_string(maxURIBytes) + " bytes.",
                {},
                std::nullopt};
    if (transfer::isMigrationUri(importURI))
        return importTransferCode(trimmed(importURI), now);
    otp::AuthToken token;
    try {
        token = otp::OTPAuthParser::parse(trimmed(importURI), now);
        if (auto refusal = oversizeRefusal(token))
            throw *refusal;
        // Only proves that the token can make a code; the code itself is not needed.
        (void)otp::OTPGenerator::code(token, now);
        checkStorable(token);
    } catch (const std::exception& failure) {
        return {std::nullopt, describe(failure), {}, std::nullopt};
    }
    store_.add(token);
    return added(store_, token);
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
        if (auto refusal = oversizeRefusal(token))
            throw *refusal;
        token.id = otp::Uuid::random();
        (void)otp::OTPGenerator::code(token, now);
        checkStorable(token);
    } catch (const std::exception& failure) {
        return {std::nullopt, describe(failure), {}, std::nullopt};
    }
    store_.add(token);
    return added(store_, token);
}

} // namespace kestrivane::vault
