/*
 * Replaces the running process with the kestrivane-auth-broker found in its own directory, passing
 * on the command name and arguments, and returns to the caller only by throwing.
 */
#include "cli/Commands.h"
#include "common/Error.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace kestrivane::cli {

int runBrokerCommand(std::string_view name, Arguments arguments) {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        throw Error("kestrivane-auth cannot find its own location to start kestrivane-auth-broker.");
    const std::string program = (self.parent_path() / "kestrivane-auth-broker").string();

    std::vector<std::string> owned{program, std::string(name)};
    for (std::string_view argument : arguments)
        owned.emplace_back(argument);
    std::vector<char*> argv;
    // These pointers refer into the strings of owned, which must not change or go away before
    // execv.
    for (std::string& argument : owned)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    throw Error("kestrivane-auth-broker could not be started from " + program + ": " + std::strerror(errno) +
                ".");
}

} // namespace kestrivane::cli
