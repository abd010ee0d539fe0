// kestrivane-auth-vault: the vault commands of kestrivane-auth, which starts this program for
// them (see execCompanion). Exit status and messages as kestrivane-auth's: 0 success, 1 a
// failure with the system's message, 2 a usage error with the command's usage line.
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "common/Error.h"

#include <iostream>
#include <vector>

namespace {

using namespace kestrivane::cli;

constexpr Command commands[] = {
    {"list", listUsage, listTokens},          {"add", addUsage, addToken},
    {"delete", deleteUsage, deleteToken},     {"edit", editUsage, editToken},
    {"next", nextUsage, advanceCounter},
    {"recover", recoverUsage, recoverTokens},
    {"unlock", unlockUsage, unlockKeychain},
    {"import", importUsage, importTokens},
    {"export", exportUsage, exportTokens},
};

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    if (const std::optional<int> status = dispatch(commands, arguments))
        return *status;
    std::cerr << "kestrivane-auth-vault: give one of the commands list, add, delete, edit, next, recover, "
                 "unlock, import or export; kestrivane-auth "
                 "starts this program for them.\n";
    return exitUsage;
}
