// kestrivane-auth-broker: the broker commands of kestrivane-auth, which starts this program for
// them (see runBrokerCommand). Exit status and messages as kestrivane-auth's: 0 success, 1 a
// failure with the system's message, 2 a usage error with the command's usage line.
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "common/Error.h"

#include <QCoreApplication>

#include <iostream>
#include <vector>

namespace {

using namespace kestrivane::cli;

struct Command {
    std::string_view name;
    std::string_view usage;
    int (*run)(Arguments);
};

constexpr Command commands[] = {
    {"open", openUsage, openLink},
    {"status", statusUsage, brokerStatus},
};

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    // The broker flows run on the Qt event loop: HTTPS replies arrive through it.
    QCoreApplication application(argc, argv);
    for (const Command& command : commands) {
        if (arguments.empty() || command.name != arguments[0])
            continue;
        try {
            return command.run(Arguments(arguments).subspan(1));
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
    std::cerr << "kestrivane-auth-broker: give one of its commands (open, status); kestrivane-auth starts "
                 "this program for them.\n";
    return exitUsage;
}
