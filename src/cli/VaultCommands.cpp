#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "common/Error.h"
#include "common/TerminalText.h"
#include "otp/OTPGenerator.h"
#include "otp/Unicode.h"
#include "otp/Text.h"
#include "platform/keychain/factory/KeychainFactory.h"
#include "qrdecode/QrDecoder.h"
#include "vault/AddTokenForm.h"
#include "vault/ScannedTokenText.h"
#include "vault/TokenStore.h"

#include <charconv>
#include <iostream>

// The vault commands: the same TokenStore and add-token form as the app, over the keychain that
// KESTRIVANE_KEYCHAIN chooses.
namespace kestrivane::cli {

static_assert(maxStandardInputBytes == vault::maxURIBytes, "standard input holds at most one URI the form takes");

namespace {

// The store's failure: its message, then what the keychain's status means, on a line of its own.
MultiLineError storeFailure(const vault::TokenStore& store, const char* fallback) {
    return MultiLineError({store.lastError().value_or(fallback), store.lastErrorExplanationText()});
}

// The store, loaded. A failed load is reported and ends the command: a command that changed the
// list now would start from an empty one. A note of the load (copies merged) goes to standard
// error.
std::unique_ptr<vault::TokenStore> openVault() {
    platform::KeychainSelection selection = platform::makeKeychain();
    if (selection.notice)
        std::cerr << terminalSafe(*selection.notice) << '\n';
    std::shared_ptr<platform::Keychain> keychain(std::move(selection.keychain));
    auto store = std::make_unique<vault::TokenStore>(std::make_unique<vault::KeychainTokenStore>(keychain));
    if (store->loadFailed())
        throw storeFailure(*store, "The token list could not be read.");
    if (store->lastError())
        std::cerr << terminalSafe(*store->lastError()) << '\n';
    return store;
}

// After a change: a failure is the command's failure; a note (a list set aside) is shown.
void finishChange(const vault::TokenStore& store) {
    if (store.lastChangeFailed())
        throw storeFailure(store, "The token list could not be saved.");
    if (store.lastError())
        std::cerr << terminalSafe(*store.lastError()) << '\n';
}

otp::Uuid parseId(std::string_view text) {
    auto id = otp::Uuid::fromString(text);
    if (!id)
        throw UsageError("ID must be a token id such as 0F8E3C1A-5B2D-4E7F-9A6B-1C2D3E4F5A6B");
    return *id;
}

const otp::AuthToken& findToken(const vault::TokenStore& store, const otp::Uuid& id) {
    for (const auto& token : store.tokens())
        if (token.id == id)
            return token;
    throw Error("No token has the id " + id.toString() + ".");
}

// A whole number within low … high, on the grid low, low + step, …; the usage error says which
// of the three it is not.
std::int64_t parseRange(std::string_view option, std::string_view text, std::int64_t low, std::int64_t high,
                        std::int64_t step) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    const std::string steps = step == 1 ? "" : " in steps of " + std::to_string(step);
    const std::string range = "from " + std::to_string(low) + " to " + std::to_string(high) + steps;
    if (text.empty() || end != text.data() + text.size() ||
        (error != std::errc() && error != std::errc::result_out_of_range))
        throw UsageError(std::string(option) + " must be a whole number " + range);
    if (error == std::errc::result_out_of_range || value < low || value > high)
        throw UsageError(std::string(option) + " is out of range: it must be " + range);
    if ((value - low) % step != 0)
        throw UsageError(std::string(option) + " must be " + range);
    return value;
}

// Plain list: a label that is empty says so, rather than showing the app's stand-in ("Token",
// "Account") as if it were a name.
std::string shownLabel(const std::string& label, std::string_view whenEmpty) {
    return label.empty() ? std::string(whenEmpty) : terminalSafe(label);
}

// add --qr IMAGE: the otpauth:// link in the first QR code of the image, as the form's scan
// reads it.
std::string otpauthLinkFromImage(std::string_view image) {
    const QString path = QString::fromLocal8Bit(image.data(), static_cast<qsizetype>(image.size()));
    std::optional<std::string> text = qrdecode::firstText(qrdecode::decodeImageFile(path));
    if (!text)
        throw Error("No QR code was found in " + std::string(image) + ".");
    if (!vault::isOtpauthLink(*text)) {
        wipe(*text);
        throw Error(std::string(vault::notAnOtpauthLinkMessage));
    }
    return std::move(*text);
}

} // namespace

int listTokens(Arguments arguments) {
    const ParsedArguments parsed(arguments, {{"--at", true}, {"--json", false}});
    parsed.requirePositionals({});
    const otp::UnixTime at = momentOption(parsed);
    auto store = openVault();
    // Tokens set aside earlier are not in the list: say where they are.
    if (!store->recoveryItems().empty())
        std::cerr << terminalSafe(store->recoveryNote().toStdString()) << '\n';

    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    if (store->tokens().empty() && !parsed.has("--json"))
        std::cerr << "No tokens yet.\n";
    for (const auto& token : store->tokens()) {
        std::optional<std::string> code;
        try {
            code = otp::OTPGenerator::code(token, at);
        } catch (const Error&) {
            // A stored token that makes no code still shows, with the placeholder.
        }
        const std::int64_t secondsLeft = otp::OTPGenerator::secondsRemaining(token, at);
        if (!parsed.has("--json")) {
            // One row per token, tab-separated: the labels are escaped, so neither a tab nor a
            // line break in them can add a column or a row.
            const std::string left = token.kind == otp::AuthToken::Kind::hotp
                                         ? "counter " + std::to_string(token.counter)
                                         : std::to_string(secondsLeft) + "s";
            std::cout << code.value_or("------") << '\t' << left << '\t' << shownLabel(token.issuer, "(no issuer)")
                      << '\t' << shownLabel(token.account, "(no account)") << '\t' << token.id.toString() << '\n';
            continue;
        }
        list.push_back({
            {"id", token.id.toString()},
            {"kind", otp::rawValue(token.kind)},
            {"issuer", token.issuer},
            {"account", token.account},
            {"display_issuer", token.displayIssuer()},
            {"display_account", token.displayAccount()},
            {"algorithm", otp::rawValue(token.algorithm)},
            {"digits", token.digits},
            {"period", token.period},
            {"counter", token.counter},
            {"code", code ? nlohmann::ordered_json(*code) : nlohmann::ordered_json(nullptr)},
            {"seconds_remaining", secondsLeft},
        });
    }
    if (parsed.has("--json"))
        printJson(list);
    return exitSuccess;
}

int addToken(Arguments arguments) {
    const ParsedArguments parsed(arguments, {{"--secret", true},
                                             {"--issuer", true},
                                             {"--account", true},
                                             {"--algorithm", true},
                                             {"--digits", true},
                                             {"--period", true},
                                             {"--qr", true}});
    const bool manual = parsed.has("--secret");
    const bool scanned = parsed.has("--qr");
    if (scanned) {
        if (manual || !parsed.positionals().empty())
            throw UsageError("give one of a URI, --secret or --qr");
        for (std::string_view option : {"--issuer", "--account", "--algorithm", "--digits", "--period"})
            if (parsed.has(option))
                throw UsageError(std::string(option) + " goes with --secret");
    } else if (!manual) {
        for (std::string_view option : {"--issuer", "--account", "--algorithm", "--digits", "--period"})
            if (parsed.has(option))
                throw UsageError(std::string(option) + " goes with --secret");
        parsed.requirePositionals({"URI"});
    } else if (!parsed.positionals().empty()) {
        throw UsageError("give either a URI or --secret, not both");
    }

    vault::ManualTokenEntry entry;
    if (manual) {
        entry.issuer = parsed.value("--issuer").value_or("");
        entry.account = parsed.value("--account").value_or("");
        if (auto algorithm = parsed.value("--algorithm")) {
            // In any case, as an otpauth URI's algorithm parameter is read.
            auto value = otp::algorithmFromRawValue(otp::unicode::toUpper(*algorithm));
            if (!value)
                throw UsageError("--algorithm must be SHA1, SHA256 or SHA512 (in any case)");
            entry.algorithm = *value;
        }
        if (auto digits = parsed.value("--digits"))
            entry.digits = parseRange("--digits", *digits, 6, 8, 1);
        if (auto period = parsed.value("--period"))
            entry.period = parseRange("--period", *period, 15, 90, 5);
        entry.secret = valueOrStandardInput(*parsed.value("--secret"), "the secret");
        if (!vault::AddTokenForm::canSave(entry)) {
            wipe(entry.secret);
            throw UsageError("--secret is empty");
        }
    }
    std::string uri = manual    ? std::string()
                      : scanned ? otpauthLinkFromImage(*parsed.value("--qr"))
                                : valueOrStandardInput(parsed.positionals()[0], "the otpauth URI");
    if (!manual && !vault::AddTokenForm::canImport(uri))
        throw UsageError("URI is empty");

    auto store = openVault();
    vault::AddTokenForm form(*store);
    auto outcome = manual ? form.saveManual(entry) : form.importFromURI(uri);
    wipe(entry.secret);
    wipe(uri);
    if (outcome.error)
        throw Error(*outcome.error);
    finishChange(*store);
    for (const auto& token : outcome.addedTokens) // a transfer code adds several
        std::cout << token.id.toString() << '\n';
    if (outcome.note)
        std::cerr << terminalSafe(*outcome.note) << '\n';
    return exitSuccess;
}

int deleteToken(Arguments arguments) {
    const ParsedArguments parsed(arguments, {});
    parsed.requirePositionals({"ID"});
    const otp::Uuid id = parseId(parsed.positionals()[0]);
    auto store = openVault();
    const otp::AuthToken token = findToken(*store, id);
    store->remove(token);
    finishChange(*store);
    return exitSuccess;
}

int editToken(Arguments arguments) {
    const ParsedArguments parsed(arguments, {{"--issuer", true}, {"--account", true}});
    parsed.requirePositionals({"ID"});
    if (!parsed.has("--issuer") && !parsed.has("--account"))
        throw UsageError("give --issuer, --account or both");
    const otp::Uuid id = parseId(parsed.positionals()[0]);
    auto store = openVault();
    const otp::AuthToken& token = findToken(*store, id);
    // Trimmed as the add-token form trims them; an option not given keeps its text.
    const std::string issuer = parsed.has("--issuer")
                                   ? std::string(otp::trimWhitespaceAndNewlines(*parsed.value("--issuer")))
                                   : token.issuer;
    const std::string account = parsed.has("--account")
                                    ? std::string(otp::trimWhitespaceAndNewlines(*parsed.value("--account")))
                                    : token.account;
    store->update(id, issuer, account);
    finishChange(*store);
    return exitSuccess;
}

int advanceCounter(Arguments arguments) {
    const ParsedArguments parsed(arguments, {});
    parsed.requirePositionals({"ID"});
    const otp::Uuid id = parseId(parsed.positionals()[0]);
    auto store = openVault();
    const otp::AuthToken token = findToken(*store, id);
    // As the app offers it: a time-based token has no counter to advance.
    if (token.kind != otp::AuthToken::Kind::hotp)
        throw Error("The token " + id.toString() +
                    " is time-based; only counter-based tokens can be advanced.");
    // A token that makes no code (a stored secret that is not Base32, a code length the generator
    // refuses) fails with the generator's message and keeps its counter: no counter value is used
    // up for a code nobody can see. The counter does not enter into those faults.
    otp::OTPGenerator::code(token, otp::UnixTime::now());
    // The code of the counter that was saved, read afresh under the vault's lock: a counter value
    // that another process took is never handed out again.
    const std::optional<otp::AuthToken> advanced = store->incrementCounter(token);
    finishChange(*store);
    if (!advanced)
        throw Error("The token list could not be saved.");
    std::cout << otp::OTPGenerator::code(*advanced, otp::UnixTime::now()) << '\n';
    return exitSuccess;
}

} // namespace kestrivane::cli

// The import and export commands (TransferCommands.cpp) open and change the vault exactly as the
// commands above do.
namespace kestrivane::cli {

std::unique_ptr<vault::TokenStore> openVaultForTransfer() {
    return openVault();
}

void finishTransferChange(const vault::TokenStore& store) {
    finishChange(store);
}

} // namespace kestrivane::cli
