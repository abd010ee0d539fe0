#include "broker/BrokerAuthenticationStore.h"
#include "broker/RunStartedFlow.h"
#include "broker/ScannedCode.h"
#include "broker/keys/DeviceKeyStoreSelection.h"
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "common/Error.h"
#include "common/TerminalText.h"
#include "platform/attestation/LinuxAttestationService.h"
#include "platform/deviceinfo/DeviceInfo.h"
#include "platform/hardwarekeys/Pkcs11KeyStore.h"
#include "platform/http/NetworkHttpClient.h"
#include "platform/keychain/factory/KeychainFactory.h"
#include "platform/random/OpenSslRandom.h"
#include "platform/settings/QSettingsStore.h"
#include "qrdecode/QrDecoder.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <unistd.h>
#include <uriparser/Uri.h>

// kestrivane-auth open: a kestrivaneauth link handed to the broker store exactly as the app hands
// an opened link, with the flow it starts run to its end in this process.
namespace kestrivane::cli {

namespace {

using broker::BrokerAuthenticationStore;

// Text from the broker, shown on a terminal (terminalSafe), so that a value cannot move the
// cursor, rewrite or reorder another line of what the user reviews.
std::string printable(const std::string& text) {
    return terminalSafe(text);
}
std::string printable(const QString& text) {
    return terminalSafe(text.toStdString());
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

// open --qr IMAGE: the text of the image's first QR code, taken as the scanner sheet takes a
// scanned code: a text that is no URI reference is refused before the broker store sees it.
std::string linkFromImage(std::string_view image) {
    const QString path = QString::fromLocal8Bit(image.data(), static_cast<qsizetype>(image.size()));
    const std::optional<std::string> text = qrdecode::firstText(qrdecode::decodeImageFile(path));
    if (!text)
        throw Error("No QR code was found in " + std::string(image) + ".");
    UriUriA uri;
    const char* errorPosition = nullptr;
    const bool parses = !text->empty() && uriParseSingleUriExA(&uri, text->data(), text->data() + text->size(),
                                                                &errorPosition) == URI_SUCCESS;
    if (parses)
        uriFreeUriMembersA(&uri);
    if (!parses)
        throw Error("The QR code does not contain a valid Kestrivane link.");
    return *text;
}

// The store's error: a fixed message, or the broker's own text.
int failed(const BrokerAuthenticationStore& store) {
    std::cerr << printable(store.error().value_or(QString())) << '\n';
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
    const ParsedArguments parsed(arguments, {{"--approve"}, {"--deny"}, {"--qr", true}});
    if (parsed.has("--qr") && !parsed.positionals().empty())
        throw UsageError("give either a LINK or --qr IMAGE, not both");
    if (!parsed.has("--qr"))
        parsed.requirePositionals({"LINK"});
    if (parsed.has("--approve") && parsed.has("--deny"))
        throw UsageError("--approve and --deny cannot be given together");
    const std::string link = parsed.has("--qr") ? linkFromImage(*parsed.value("--qr"))
                                                : linkArgument(parsed.positionals()[0]);

    platform::KeychainSelection selection = platform::makeKeychain();
    if (selection.notice)
        std::cerr << printable(*selection.notice) << '\n';
    platform::QSettingsStore settings;
    platform::OpenSslRandom random;
    broker::DeviceKeyStoreSelection keyStore = broker::selectDeviceKeyStore(
        *selection.keychain, random, [](const std::string& notice) { std::cerr << printable(notice) << '\n'; });
    if (keyStore.notice)
        std::cerr << printable(*keyStore.notice) << '\n';
    platform::NetworkHttpClient http(platform::HttpTrust::fromEnvironment());
    const platform::SystemDeviceInfo device;
    BrokerAuthenticationStore store(*selection.keychain, settings, *keyStore.store, http, random,
                                    platform::linuxAttestationService(), device);

    broker::runStartedFlow(store, [&] { store.handle(link); });
    if (store.error())
        return failed(store);
    if (!store.challenge()) {
        std::cout << printable(store.status()) << '\n';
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
    std::cout << printable(store.status()) << '\n';
    return exitSuccess;
}

} // namespace kestrivane::cli
