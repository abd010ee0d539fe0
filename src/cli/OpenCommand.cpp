#include "broker/BrokerAuthenticationStore.h"
#include "broker/RunStartedFlow.h"
#include "broker/ScannedCode.h"
#include "broker/keys/DeviceKeyStoreSelection.h"
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "common/Error.h"
#include "platform/attestation/LinuxAttestationService.h"
#include "platform/deviceinfo/DeviceInfo.h"
#include "platform/hardwarekeys/Pkcs11KeyStore.h"
#include "platform/http/NetworkHttpClient.h"
#include "platform/keychain/factory/KeychainFactory.h"
#include "platform/random/OpenSslRandom.h"
#include "platform/settings/QSettingsStore.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <unistd.h>

// kestrivane-auth open: a kestrivaneauth link handed to the broker store exactly as the app hands
// an opened link, with the flow it starts run to its end in this process.
namespace kestrivane::cli {

namespace {

using broker::BrokerAuthenticationStore;

// Text from the broker, shown on a terminal: control characters are written as \xNN, so that a
// value cannot move the cursor or rewrite another line of what the user reviews.
std::string printable(const std::string& text) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string shown;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const bool c1 = byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (byte < 0x20 || byte == 0x7F) {
            shown += "\\x";
            shown += digits[byte >> 4];
            shown += digits[byte & 15];
        } else if (c1) {
            const auto code = static_cast<unsigned char>(text[++i]);
            shown += "\\u00";
            shown += digits[code >> 4];
            shown += digits[code & 15];
        } else {
            shown += text[i];
        }
    }
    return shown;
}

void printReview(const broker::BrokerChallenge& challenge) {
    std::cout << "Company: " << printable(challenge.subject.companyId) << '\n'
              << "Account: " << printable(challenge.subject.userId) << '\n'
              << "Workspace: " << printable(challenge.context.workspaceLabel) << '\n'
              << "Client: " << printable(challenge.context.clientDevice) << '\n'
              << "Origin: " << printable(challenge.context.origin) << '\n'
              << "Expires: " << broker::expiryText(challenge.expiresUnix).toStdString() << '\n'
              << printable(challenge.displayDigest) << '\n'
              << std::flush;
}

// "y" or "yes" (in any case, surrounding white space ignored) approves; anything else denies.
bool askApproval() {
    std::cout << "Approve this sign-in? [y/N] " << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer))
        return false;
    const auto first = answer.find_first_not_of(" \t\r");
    const auto last = answer.find_last_not_of(" \t\r");
    answer = first == std::string::npos ? "" : answer.substr(first, last - first + 1);
    for (char& c : answer)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return answer == "y" || answer == "yes";
}

int failed(const BrokerAuthenticationStore& store) {
    std::cerr << store.error().value_or(QString()).toStdString() << '\n';
    return exitFailure;
}

// A link longer than this is no link the broker made.
constexpr std::size_t maxLinkLength = 64 * 1024;

// "-" reads the link from the first line of standard input, so that the enrolment token it may
// carry is not in the process list (readable by every local user) while the request runs.
std::string linkArgument(std::string_view argument) {
    if (argument != "-")
        return std::string(argument);
    std::string link;
    for (int c = std::cin.get(); c != std::char_traits<char>::eof() && c != '\n'; c = std::cin.get()) {
        if (link.size() == maxLinkLength)
            throw Error("The link on standard input is longer than " + std::to_string(maxLinkLength) +
                        " bytes.");
        link.push_back(static_cast<char>(c));
    }
    if (link.ends_with('\r'))
        link.pop_back();
    if (link.empty())
        throw Error("No link was given on standard input.");
    return link;
}

} // namespace

int openLink(Arguments arguments) {
    const ParsedArguments parsed(arguments, {{"--approve"}, {"--deny"}});
    parsed.requirePositionals({"LINK"});
    if (parsed.has("--approve") && parsed.has("--deny"))
        throw UsageError("--approve and --deny cannot be given together");
    const std::string link = linkArgument(parsed.positionals()[0]);

    platform::KeychainSelection selection = platform::makeKeychain();
    if (selection.notice)
        std::cerr << *selection.notice << '\n';
    platform::QSettingsStore settings;
    platform::OpenSslRandom random;
    broker::DeviceKeyStoreSelection keyStore = broker::selectDeviceKeyStore(
        *selection.keychain, random, [](const std::string& notice) { std::cerr << notice << '\n'; });
    if (keyStore.notice)
        std::cerr << *keyStore.notice << '\n';
    platform::NetworkHttpClient http(platform::HttpTrust::fromEnvironment());
    const platform::SystemDeviceInfo device;
    BrokerAuthenticationStore store(*selection.keychain, settings, *keyStore.store, http, random,
                                    platform::linuxAttestationService(), device);

    broker::runStartedFlow(store, [&] { store.handle(link); });
    if (store.error())
        return failed(store);
    if (!store.challenge()) {
        std::cout << store.status().toStdString() << '\n';
        return exitSuccess;
    }

    // A sign-in under review: show it as the approval screen does, then decide.
    printReview(*store.challenge());
    bool approve = false;
    if (parsed.has("--approve") || parsed.has("--deny")) {
        approve = parsed.has("--approve");
    } else if (::isatty(STDIN_FILENO)) {
        approve = askApproval();
    } else {
        std::cerr << "No decision was made: give --approve or --deny, or run kestrivane-auth open on a terminal "
                     "to be asked. The sign-in is still pending.\n";
        return exitFailure;
    }
    // A link whose "challenge" is empty shows a review but names no sign-in to decide on.
    if (store.currentOpaque().empty()) {
        std::cerr << "The sign-in link names no challenge, so no decision was sent.\n";
        return exitFailure;
    }
    broker::runStartedFlow(store, [&] { store.decide(approve); });
    if (store.error())
        return failed(store);
    // Success only for a decision the broker took.
    const QString decided = QString::fromUtf8(approve ? broker::approvedStatus : broker::deniedStatus);
    if (store.challenge() || store.status() != decided) {
        std::cerr << "No decision was sent: the enrolled broker address cannot be used.\n";
        return exitFailure;
    }
    std::cout << store.status().toStdString() << '\n';
    return exitSuccess;
}

} // namespace kestrivane::cli
