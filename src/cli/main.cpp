// kestrivane-auth: the command line over the same core as the app. One row per command below;
// a command lives in its own file and is declared in Commands.h.
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "common/Error.h"

#include <iostream>
#include <vector>

namespace {

using namespace kestrivane::cli;

// The vault and broker commands need Qt, which must not share a process with the statically
// linked libraries of this program: they run in companion programs installed next to it.
int runVaultCommand(std::string_view name, Arguments arguments) {
    execCompanion("kestrivane-auth-vault", name, arguments);
}

int runBrokerCommand(std::string_view name, Arguments arguments) {
    execCompanion("kestrivane-auth-broker", name, arguments);
}

constexpr Command commands[] = {
    {"generate", "generate URI|- [--at SECONDS] [--json]", generate},
    {"list", listUsage, [](Arguments arguments) { return runVaultCommand("list", arguments); }},
    {"add", addUsage, [](Arguments arguments) { return runVaultCommand("add", arguments); }},
    {"delete", deleteUsage, [](Arguments arguments) { return runVaultCommand("delete", arguments); }},
    {"edit", editUsage, [](Arguments arguments) { return runVaultCommand("edit", arguments); }},
    {"next", nextUsage, [](Arguments arguments) { return runVaultCommand("next", arguments); }},
    {"recover", recoverUsage, [](Arguments arguments) { return runVaultCommand("recover", arguments); }},
    {"unlock", unlockUsage, [](Arguments arguments) { return runVaultCommand("unlock", arguments); }},
    {"import", importUsage, [](Arguments arguments) { return runVaultCommand("import", arguments); }},
    {"export", exportUsage, [](Arguments arguments) { return runVaultCommand("export", arguments); }},
    {"open", openUsage, [](Arguments arguments) { return runBrokerCommand("open", arguments); }},
    {"status", statusUsage, [](Arguments arguments) { return runBrokerCommand("status", arguments); }},
    {"device-key", deviceKeyUsage, [](Arguments arguments) { return runBrokerCommand("device-key", arguments); }},
};

void printHelp(std::ostream& out) {
    out << "Usage:\n";
    for (const Command& command : commands)
        out << "  kestrivane-auth " << command.usage << '\n';
    out << "  kestrivane-auth --help | --version\n"
           "\n"
           "SECONDS is Unix time and may carry a fraction. \"-\" in place of a URI or a secret reads it "
           "from standard input.\n"
           "Exit status: 0 success, 1 failure, 2 usage error.\n";
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    if (arguments.empty()) {
        printHelp(std::cerr);
        return exitUsage;
    }
    if (arguments[0] == "--help" || arguments[0] == "-h" || arguments[0] == "help") {
        printHelp(std::cout);
        return exitSuccess;
    }
    if (arguments[0] == "--version") {
        std::cout << "kestrivane-auth " << KESTRIVANE_VERSION << '\n';
        return exitSuccess;
    }
    if (const std::optional<int> status = dispatch(commands, arguments))
        return *status;
    // Not quoted: a URI or a secret given without its command would otherwise be echoed.
    std::cerr << "kestrivane-auth: the first argument is not a command\n";
    printHelp(std::cerr);
    return exitUsage;
}
