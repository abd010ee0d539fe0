// kestrivane-auth import and export: files of other authenticators and transfer codes into the
// vault as one change, and backups or transfer codes out of it.
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "common/Error.h"
#include "common/SecureBytes.h"
#include "otp/Unicode.h"
#include "transfer/Aegis.h"
#include "transfer/ExportFile.h"
#include "transfer/ImportFile.h"
#include "transfer/ImportReport.h"
#include "transfer/Migration.h"
#include "transfer/TransferError.h"
#include "transfer/UriList.h"
#include "vault/TokenStore.h"
#include "vault/VaultImport.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace kestrivane::cli {

std::unique_ptr<vault::TokenStore> openVaultForTransfer(); // VaultCommands.cpp
// Called by importTokens after a real import, not after a dry run.
void finishTransferChange(const vault::TokenStore& store); // VaultCommands.cpp

namespace {

namespace fs = std::filesystem;

// passwordFromFile passes this to readLimited as its limit, and passwordFromTerminal sizes its
// buffer with it.
constexpr std::size_t maxPasswordBytes = 4096;

// Reads at most `limit` + 1 bytes, so that a larger input is seen without reading all of it.
std::string readLimited(int fd, std::size_t limit, const std::string& what) {
    std::string content;
    char buffer[1 << 16];
    // The size is tested between reads, not within one, so the result can pass the limit by up to
    // one buffer. readInput relies on that excess to recognise an input that is too large.
    while (content.size() <= limit) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A signal that interrupts the read before any data arrived is no failure, so the read is
        // tried again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw Error(what + " cannot be read: " + std::strerror(errno) + ".");
        if (got == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    return content;
}

// Closes its descriptor on every way out of the scope, a thrown error included; -1, which open
// returns on failure, is left alone. Keep it a local and do not copy it, since both copies would
// close the same number.
struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor() {
        if (fd >= 0)
            ::close(fd);
    }
};

std::string readInput(std::string_view name) {
    if (name != "-")
        return transfer::readFileToImport(std::string(name));
    std::string content = readLimited(0, transfer::maxImportBytes, "Standard input");
    // Exactly maxImportBytes is still accepted; one byte more is refused.
    if (content.size() > transfer::maxImportBytes)
        throw transfer::TransferError(transfer::TransferError::Case::tooLarge);
    return content;
}

// The first line of the file, without its line end. The file stays as it is.
SecureBytes passwordFromFile(std::string_view path) {
    FileDescriptor file{::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0)
        throw Error("The password file " + std::string(path) + " cannot be opened: " + std::strerror(errno) +
                    ".");
    std::string content = readLimited(file.fd, maxPasswordBytes, "The password file");
    // Without a line end, find returns npos and min turns that into the whole length. For
    // "abc\r\nrest" the first line is "abc\r", and the check below drops the carriage return,
    // leaving "abc".
    SecureBytes password(std::string_view(content).substr(0, std::min(content.find('\n'), content.size())));
    explicit_bzero(content.data(), content.size());
    if (!password.empty() && password.data()[password.size() - 1] == '\r')
        password.resize(password.size() - 1);
    // A blank first line counts as no password, even when later lines hold text.
    if (password.empty())
        throw Error("The password file " + std::string(path) + " holds no password on its first line.");
    return password;
}

// The terminal whose echo is off while a password is typed, so that an interrupt can turn it back
// on before the process ends.
volatile sig_atomic_t silencedTerminal = -1;
termios echoingSettings{};

// Runs as a signal handler, so it works only from the two globals above. Once echo is back it
// restores the default action and raises the signal again, so that the process ends by that
// signal. The signal is blocked while its handler runs, so the raised one arrives when the handler
// returns.
void restoreEchoAndRaise(int signal) {
    if (silencedTerminal >= 0)
        ::tcsetattr(silencedTerminal, TCSANOW, &echoingSettings);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// Asks on the controlling terminal with echo off; standard input may be the file being imported.
SecureBytes passwordFromTerminal(const std::string& prompt) {
    FileDescriptor tty{::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY)};
    if (tty.fd < 0)
        throw Error("A password is needed and there is no terminal to ask on: give --password-file.");
    termios saved{};
    if (::tcgetattr(tty.fd, &saved) != 0)
        throw Error("A password is needed and there is no terminal to ask on: give --password-file.");
    termios silent = saved;
    silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // The line end is still echoed although ECHO is off, so that the next output starts on a line
    // of its own.
    silent.c_lflag |= ECHONL;
    // The settings are stored before silencedTerminal is set, and both before the handlers are
    // installed: a handler that finds a descriptor also finds the settings to restore.
    echoingSettings = saved;
    silencedTerminal = tty.fd;
    struct sigaction restore {
    }, previousInterrupt{}, previousTerminate{}, previousQuit{};
    restore.sa_handler = restoreEchoAndRaise;
    ::sigaction(SIGINT, &restore, &previousInterrupt);
    ::sigaction(SIGTERM, &restore, &previousTerminate);
    ::sigaction(SIGQUIT, &restore, &previousQuit);
    // Echo goes off before the prompt shows, so that nothing typed after it is ever shown.
    ::tcsetattr(tty.fd, TCSAFLUSH, &silent);
    (void)!::write(tty.fd, prompt.data(), prompt.size());
    // Allocated at full size and filled in place, so that the password does not pass through a
    // growing string; resize trims it to the typed length.
    SecureBytes password(maxPasswordBytes);
    std::size_t length = 0;
    char c = 0;
    while (length < maxPasswordBytes) {
        const ssize_t got = ::read(tty.fd, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        // End of input and a read error end the password as a line end does. Throwing here would
        // skip the lines below that turn echo on again and put the previous handlers back.
        if (got <= 0 || c == '\n')
            break;
        password.data()[length++] = static_cast<std::uint8_t>(c);
    }
    ::tcsetattr(tty.fd, TCSAFLUSH, &saved);
    // Echo is already back, so the handler, still installed for the next few lines, must leave the
    // terminal alone. The descriptor is closed when the function returns.
    silencedTerminal = -1;
    ::sigaction(SIGINT, &previousInterrupt, nullptr);
    ::sigaction(SIGTERM, &previousTerminate, nullptr);
    ::sigaction(SIGQUIT, &previousQuit, nullptr);
    if (length > 0 && password.data()[length - 1] == '\r')
        --length;
    password.resize(length);
    if (password.empty())
        throw Error("No password was given.");
    return password;
}

// A text of a file shown on the terminal: control characters and bytes that are not UTF-8 become
// "?", so that no entry of a file can move the cursor or change the terminal.
std::string printable(std::string_view text) {
    std::string shown;
    // Decided for the text as a whole: one invalid sequence anywhere turns every byte from 0x80 up
    // into "?", including those of well-formed characters.
    const bool utf8 = otp::unicode::isValidUtf8(text);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f || (!utf8 && c >= 0x80)) {
            shown += '?';
        } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xa0) {
            shown += '?'; // a C1 control, U+0080 … U+009F
            ++i;
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
}

// The report is built with zero counts just to have its refusalLines format the entries. Each line
// passes through printable, since the names in it can come from an imported file.
void printRefusals(std::ostream& out, const std::vector<transfer::Refusal>& refusals, const char* prefix) {
    const transfer::ImportReport report{0, 0, refusals};
    for (const std::string& line : report.refusalLines())
        out << prefix << printable(line) << '\n';
}

const char* unencryptedWarning =
    "Warning: this export is not encrypted. Anyone who can read it can make every code of these tokens: "
    "keep it where only you can read it, and delete it once the tokens are moved.";

} // namespace

// Reads and decodes the file before the vault is opened, so a wrong password or an unreadable file
// fails without touching the vault. The result is then printed as JSON or as text.
int importTokens(Arguments arguments) {
    const ParsedArguments parsed(arguments,
                                 {{"--password-file", true}, {"--dry-run", false}, {"--json", false}});
    parsed.requirePositionals({"FILE"});
    const std::string_view name = parsed.positionals()[0];
    const bool dryRun = parsed.has("--dry-run");
    const std::optional<std::string_view> passwordFile = parsed.value("--password-file");
    if (passwordFile && passwordFile->empty())
        throw UsageError("--password-file needs a file name");

    std::string file = readInput(name);
    // Handed over as a function, so that a password is fetched only when readImportFile calls for
    // one. It captures locals by reference and must not be kept beyond this call.
    const transfer::PasswordSource password = [&]() {
        return passwordFile ? passwordFromFile(*passwordFile)
                            : passwordFromTerminal("Password of " +
                                                   printable(name == "-" ? "standard input" : name) + ": ");
    };
    transfer::ImportBatch batch = transfer::readImportFile(file, password);
    // The batch is complete by now, so the raw text, which may hold secrets in the clear, is wiped
    // before the vault is opened.
    explicit_bzero(file.data(), file.size());

    auto store = openVaultForTransfer();
    // Copied out first, because the batch is moved away on the next line and both forms of output
    // need the format name.
    const std::string format = batch.format;
    const vault::VaultImportResult result = vault::importIntoVault(*store, std::move(batch), dryRun);
    if (!dryRun)
        finishTransferChange(*store);
    const transfer::ImportReport& report = result.report;

    if (parsed.has("--json")) {
        // Made an array explicitly: a default JSON value is null, so an import without refusals
        // would print null instead of [].
        nlohmann::ordered_json refusals = nlohmann::ordered_json::array();
        for (const auto& refusal : report.refused)
            refusals.push_back(
                {{"entry", refusal.entry}, {"name", refusal.name}, {"reason", refusal.reason}});
        nlohmann::ordered_json ids = nlohmann::ordered_json::array();
        for (const auto& token : result.added)
            ids.push_back(token.id.toString());
        printJson({{"format", format},
                   {"dry_run", dryRun},
                   {"imported", report.imported},
                   {"already_in_vault", report.alreadyInVault},
                   {"refused", report.refused.size()},
                   {"refusals", std::move(refusals)},
                   {"ids", std::move(ids)}});
    } else {
        std::cout << format << ": " << report.summary() << (dryRun ? " (dry run: nothing was saved)" : "")
                  << '\n';
        printRefusals(std::cout, report.refused, "  ");
    }
    // One refused entry is enough for exit status 1, even when the others were imported.
    return report.refused.empty() ? exitSuccess : exitFailure;
}

// Works in a fixed order: the command line, an existing output file, the vault, the password, then
// the texts, which are all built in memory before any output is written. A failure in an early
// step therefore leaves no file behind.
int exportTokens(Arguments arguments) {
    const ParsedArguments parsed(arguments, {{"--format", true},
                                             {"--plain", false},
                                             {"--output", true},
                                             {"--qr", true},
                                             {"--password-file", true},
                                             {"--force", false}});
    parsed.requirePositionals({});
    const std::optional<std::string_view> format = parsed.value("--format");
    if (!format)
        throw UsageError("--format is required");
    if (*format != "aegis" && *format != "uris" && *format != "migration")
        throw UsageError("--format must be aegis, uris or migration");
    // True only for aegis without --plain. It decides whether --password-file is accepted, whether
    // a password is asked for and whether the warning is shown.
    const bool encrypted = *format == "aegis" && !parsed.has("--plain");
    if (parsed.has("--plain") && *format != "aegis")
        throw UsageError("--plain goes with --format aegis; the other formats are never encrypted");
    // Refused rather than ignored, so that "--format uris --password-file F" cannot pass for an
    // encrypted export.
    if (parsed.has("--password-file") && !encrypted)
        throw UsageError("--password-file goes with an encrypted export (--format aegis without --plain)");
    if (parsed.has("--qr") && *format != "migration")
        throw UsageError("--qr goes with --format migration");
    if (parsed.has("--qr") && parsed.has("--output"))
        throw UsageError("give either --output or --qr, not both");
    const bool force = parsed.has("--force");
    const std::optional<std::string_view> output = parsed.value("--output");
    if ((output && output->empty()) || (parsed.has("--qr") && parsed.value("--qr")->empty()))
        throw UsageError("the file or directory name is empty");
    // Refuse an existing file before asking for a password or reading the vault.
    if (output && !force && fs::exists(fs::symlink_status(std::string(*output))))
        throw transfer::TransferError(transfer::TransferError::Case::outputExists, std::string(*output));

    const auto store = openVaultForTransfer();
    const std::vector<otp::AuthToken>& tokens = store->tokens();
    if (tokens.empty())
        throw Error("The vault holds no token: there is nothing to export.");

    // Stays empty for a plain export; writeAegisVault then gets a null pointer instead of a
    // password.
    std::optional<SecureBytes> password;
    if (encrypted) {
        if (const auto passwordFile = parsed.value("--password-file")) {
            password = passwordFromFile(*passwordFile);
        } else {
            password = passwordFromTerminal("Password for the export: ");
            const SecureBytes again = passwordFromTerminal("The same password again: ");
            // Typing is not shown, so a slip would otherwise encrypt the export under a password
            // nobody knows.
            if (!(again == *password))
                throw Error("The two passwords differ; nothing was written.");
        }
    } else {
        // Goes to standard error, because without --output or --qr the export itself is written to
        // standard output.
        std::cerr << unencryptedWarning << '\n';
    }

    std::vector<transfer::Refusal> refusals;
    std::vector<std::string> pieces; // one text per file: a whole export, or one URI per QR code
    if (*format == "aegis") {
        transfer::AegisExport vault = transfer::writeAegisVault(tokens, password ? &*password : nullptr);
        refusals = std::move(vault.refusals);
        pieces.push_back(std::move(vault.text) + "\n");
    } else if (*format == "uris") {
        // Adds no refusals, so an export in this format does not reach the failure status at the
        // end.
        pieces.push_back(transfer::writeUriList(tokens));
    } else {
        transfer::MigrationExport codes = transfer::writeMigrationUris(tokens);
        refusals = std::move(codes.refusals);
        if (parsed.has("--qr")) {
            pieces = std::move(codes.uris);
        } else {
            // Without --qr the URIs are joined into one text, one to a line, because the branches
            // that write a file or standard output use only the first piece.
            std::string text;
            for (const std::string& uri : codes.uris)
                text += uri + "\n";
            pieces.push_back(std::move(text));
        }
    }

    if (parsed.has("--qr")) {
        const fs::path directory(std::string(*parsed.value("--qr")));
        std::error_code ec;
        if (!fs::is_directory(directory)) {
            if (!fs::create_directories(directory, ec) || ec)
                throw Error("The directory " + directory.string() + " cannot be created: " + ec.message() +
                            ".");
            // Reached only for a directory made just now; one that existed before keeps its
            // permissions.
            fs::permissions(directory, fs::perms::owner_all, ec);
        }
        std::vector<fs::path> paths;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            // Numbered from 1 with the total in the name: three codes give
            // kestrivane-transfer-1-of-3.png to kestrivane-transfer-3-of-3.png.
            paths.push_back(directory / ("kestrivane-transfer-" + std::to_string(i + 1) + "-of-" +
                                         std::to_string(pieces.size()) + ".png"));
            // symlink_status does not follow links, so even a link that points nowhere counts as
            // existing. All names are checked before any image is written.
            if (!force && fs::exists(fs::symlink_status(paths.back())))
                throw transfer::TransferError(transfer::TransferError::Case::outputExists,
                                              paths.back().string());
        }
        // Every image is made before the first is written: a code too large for a QR code leaves
        // no half-written set behind.
        std::vector<std::string> images;
        for (const std::string& uri : pieces)
            images.push_back(transfer::qrCodePng(uri));
        // paths and images were both filled in the order of pieces, so one index serves both. A
        // path is printed after its file is written, so if a write fails, the output names the
        // files finished before it.
        for (std::size_t i = 0; i < images.size(); ++i) {
            transfer::writePrivateFile(paths[i], images[i], force);
            std::cout << paths[i].string() << '\n';
        }
    } else if (output) {
        transfer::writePrivateFile(std::string(*output), pieces.front(), force);
    } else {
        // Flushed here, so that the export is out before the list of refusals goes to standard
        // error.
        std::cout << pieces.front() << std::flush;
    }
    // The pieces can hold token secrets in readable form, so they are wiped once written.
    for (std::string& piece : pieces)
        explicit_bzero(piece.data(), piece.size());

    // The tokens that could be exported have been written by now; the failure status tells a
    // script that the export is incomplete.
    if (!refusals.empty()) {
        std::cerr << refusals.size() << " of " << tokens.size()
                  << " tokens could not be exported in this format:\n";
        printRefusals(std::cerr, refusals, "  ");
        return exitFailure;
    }
    return exitSuccess;
}

} // namespace kestrivane::cli
