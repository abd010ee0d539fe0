#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "common/Error.h"
#include "platform/keychain/factory/KeychainFactory.h"
#include "vault/KeychainTokenStore.h"
#include "vault/TokenStore.h"

#include <iostream>
#include <nlohmann/json.hpp>
#include <unistd.h>

// kestrivane-auth unlock: the keyring's own unlock prompt, for a vault that cannot be read while
// it is locked.
// kestrivane-auth recover: the token lists that the vault set aside (a list it could not read,
// the extra copies of a vault that had several) listed, printed, or imported back.
namespace kestrivane::cli {

namespace {

struct Salvaged {
    std::vector<otp::AuthToken> tokens;
    std::size_t unreadable = 0; // records that are not tokens
};

// Every record of the blob that reads as a token; the others are counted. A blob that is not a
// JSON array at all has nothing to salvage.
Salvaged salvage(const SecureBytes& blob, const std::string& name) {
    nlohmann::json array;
    try {
        array = nlohmann::json::parse(blob.view());
    } catch (const nlohmann::json::exception&) {
        throw Error("The recovery item \"" + name +
                    "\" is not a token list, so nothing can be imported from it. "
                    "Print it with \"kestrivane-auth recover " +
                    name + " --print\" to mend it by hand.");
    }
    if (!array.is_array())
        throw Error("The recovery item \"" + name +
                    "\" is not a list of tokens, so nothing can be imported from it.");
    Salvaged salvaged;
    for (const auto& record : array) {
        try {
            // Built by appending: g++ 12 misreads `"[" + string` as an overlapping copy (-Wrestrict).
            std::string list(1, '[');
            list.append(record.dump()).append(1, ']');
            auto one = otp::decodeTokenList(list);
            if (vault::oversizeRefusal(one.front()))
                throw Error("too large");
            salvaged.tokens.push_back(std::move(one.front()));
        } catch (const Error&) {
            ++salvaged.unreadable;
        }
    }
    return salvaged;
}

std::string describeContents(const SecureBytes& blob) {
    try {
        const auto tokens = otp::decodeTokenList(blob.view());
        return std::to_string(tokens.size()) + (tokens.size() == 1 ? " token" : " tokens");
    } catch (const otp::TokenDecodingError& failure) {
        return "not readable as a whole: " + failure.description();
    }
}

int recoverTokensExplained(Arguments arguments);

} // namespace

int recoverTokens(Arguments arguments) {
    try {
        return recoverTokensExplained(arguments);
    } catch (const vault::KeychainTokenStoreError& failure) {
        // The keychain's message, then what its status means, as every vault command prints it.
        const std::string explanation = failure.explanation();
        throw Error(explanation.empty() ? failure.description() : failure.description() + "\n" + explanation);
    }
}

namespace {

int recoverTokensExplained(Arguments arguments) {
    const ParsedArguments parsed(arguments, {{"--print", false}, {"--import", false}});
    if (parsed.positionals().size() > 1)
        throw UsageError("unexpected argument " + std::string(parsed.positionals()[1]));
    if (parsed.has("--print") && parsed.has("--import"))
        throw UsageError("give --print or --import, not both");

    platform::KeychainSelection selection = platform::makeKeychain();
    if (selection.notice)
        std::cerr << *selection.notice << '\n';
    vault::KeychainTokenStore storage(std::shared_ptr<platform::Keychain>(std::move(selection.keychain)));

    if (parsed.positionals().empty()) {
        if (parsed.has("--print") || parsed.has("--import"))
            throw UsageError("missing NAME");
        const std::vector<std::string> items = storage.recoveryItems();
        if (items.empty())
            std::cerr << "There are no recovery items.\n";
        for (const auto& item : items) {
            const auto blob = storage.loadRecoveryItem(item);
            std::cout << item << '\t' << (blob ? describeContents(*blob) : "gone") << '\n';
        }
        return exitSuccess;
    }

    const std::string name(parsed.positionals()[0]);
    if (!storage.isRecoveryItem(name))
        throw UsageError("NAME must be a recovery item such as " + storage.account() + ".recovered.1");
    const std::optional<SecureBytes> blob = storage.loadRecoveryItem(name);
    if (!blob)
        throw Error("There is no recovery item \"" + name + "\".");

    if (parsed.has("--print")) {
        std::cout.write(reinterpret_cast<const char*>(blob->data()),
                        static_cast<std::streamsize>(blob->size()));
        std::cout << '\n';
        if (::isatty(STDOUT_FILENO))
            std::cerr << "This text holds the secrets of the tokens in it.\n";
        return exitSuccess;
    }
    if (!parsed.has("--import"))
        throw UsageError("give --print or --import");

    Salvaged salvaged = salvage(*blob, name);
    std::size_t added = 0, advanced = 0;
    // Under the vault's lock, onto the list as stored: a token already there keeps its record,
    // with the higher of the two counters, so that no counter value is handed out twice.
    storage.change([&](std::vector<otp::AuthToken>& stored) {
        added = advanced = 0;
        for (const auto& token : salvaged.tokens) {
            auto it = std::find_if(stored.begin(), stored.end(),
                                   [&](const otp::AuthToken& t) { return t.id == token.id; });
            if (it == stored.end()) {
                stored.push_back(token);
                ++added;
            } else if (token.counter > it->counter) {
                it->counter = token.counter;
                ++advanced;
            }
        }
        return added + advanced > 0;
    });
    std::cerr << "Imported " << added << (added == 1 ? " token" : " tokens") << " from \"" << name << "\"";
    if (advanced > 0)
        std::cerr << " and raised " << advanced << (advanced == 1 ? " counter" : " counters");
    if (const std::size_t present = salvaged.tokens.size() - added; present > 0)
        std::cerr << "; " << present << (present == 1 ? " was" : " were") << " in the vault already";
    if (salvaged.unreadable > 0) {
        std::cerr << ". " << salvaged.unreadable
                  << (salvaged.unreadable == 1 ? " record is not a readable token and stays"
                                               : " records are not readable tokens and stay")
                  << " in the recovery item.\n";
        return exitSuccess;
    }
    storage.removeRecoveryItem(name);
    std::cerr << ". The recovery item was removed.\n";
    return exitSuccess;
}

} // namespace

int unlockKeychain(Arguments arguments) {
    const ParsedArguments parsed(arguments, {});
    parsed.requirePositionals({});
    platform::KeychainSelection selection = platform::makeKeychain();
    if (selection.notice)
        std::cerr << *selection.notice << '\n';
    // The keyring's own prompt, on the desktop this session belongs to; waits for its answer.
    const platform::KeychainStatus status = selection.keychain->unlock();
    if (status == platform::keychainInteractionNotAllowed)
        throw Error("The keyring is still locked: its unlock prompt was dismissed or could not be shown.");
    if (status != platform::keychainSuccess) {
        const std::string explanation = vault::KeychainTokenStoreError::explanation(status, {});
        throw Error(vault::KeychainTokenStoreError::message(status) +
                    (explanation.empty() ? "" : "\n" + explanation));
    }
    return exitSuccess;
}

} // namespace kestrivane::cli
