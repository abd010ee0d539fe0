// kestrivane-auth-broker: the broker commands of kestrivane-auth, which starts this program for
// them (see execCompanion). Exit status and messages as kestrivane-auth's: 0 success, 1 a
// failure with the system's message, 2 a usage error with the command's usage line.
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "common/Error.h"

#include <QCoreApplication>

#include <iostream>
#include <vector>

namespace {

using namespace kestrivane::cli;

constexpr Command commands[] = {
    {"open", openUsage, openLink},
    {"status", statusUsage, brokerStatus},
    {"device-key", deviceKeyUsage, deviceKey},
};

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    // The broker flows run on the Qt event loop: HTTPS replies arrive through it.
    QCoreApplication application(argc, argv);
    if (const std::optional<int> status = dispatch(commands, arguments))
        return *status;
    std::cerr << "kestrivane-auth-broker: give one of its commands (open, status, device-key); kestrivane-auth starts "
                 "this program for them.\n";
    return exitUsage;
}
