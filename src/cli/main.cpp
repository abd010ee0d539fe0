// kestrivane-auth: the command line over the same core as the app. One row per command below;
// a command lives in its own file and is declared in Commands.h.
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "common/Error.h"

#include <iostream>
#include <vector>

namespace {

using namespace kestrivane::cli;

struct Command {
    std::string_view name;
    std::string_view usage; // after "kestrivane-auth "
    int (*run)(Arguments);
};

constexpr Command commands[] = {
    {"generate", "generate URI [--at SECONDS] [--json]", generate},
    {"list", listUsage, [](Arguments arguments) { return runVaultCommand("list", arguments); }},
    {"add", addUsage, [](Arguments arguments) { return runVaultCommand("add", arguments); }},
    {"delete", deleteUsage, [](Arguments arguments) { return runVaultCommand("delete", arguments); }},
    {"next", nextUsage, [](Arguments arguments) { return runVaultCommand("next", arguments); }},
    {"open", openUsage, [](Arguments arguments) { return runBrokerCommand("open", arguments); }},
    {"status", statusUsage, [](Arguments arguments) { return runBrokerCommand("status", arguments); }},
};

void printHelp(std::ostream& out) {
    out << "Usage:\n";
    for (const Command& command : commands)
        out << "  kestrivane-auth " << command.usage << '\n';
    out << "  kestrivane-auth --help\n"
           "\n"
           "SECONDS is Unix time and may carry a fraction. Exit status: 0 success, 1 failure, 2 usage "
           "error.\n";
}

int run(const Command& command, Arguments arguments) {
    try {
        return command.run(arguments);
    } catch (const UsageError& error) {
        std::cerr << "kestrivane-auth " << command.name << ": " << error.what() << "\n"
                  << "usage: kestrivane-auth " << command.usage << '\n';
        return exitUsage;
    } catch (const kestrivane::Error& error) {
        std::cerr << error.description() << '\n';
        return exitFailure;
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return exitFailure;
    }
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
    for (const Command& command : commands)
        if (command.name == arguments[0])
            return run(command, Arguments(arguments).subspan(1));
    std::cerr << "kestrivane-auth: unknown command " << arguments[0] << "\n";
    printHelp(std::cerr);
    return exitUsage;
}
