#pragma once

#include "otp/OTPGenerator.h"

#include <initializer_list>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// What every command of kestrivane-auth shares: exit codes, argument parsing, output.
namespace kestrivane::cli {

inline constexpr int exitSuccess = 0;
inline constexpr int exitFailure = 1; // the system's message on standard error
inline constexpr int exitUsage = 2;   // what was wrong and the command's usage on standard error

// The command line itself is wrong. main() prints the message and the command's usage line.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct OptionSpec {
    std::string_view name; // "--at"
    bool takesValue = false;
};

// Positional arguments and options, in the forms "--name", "--name VALUE" and "--name=VALUE".
// An option given twice, an unknown option or a missing value is a UsageError.
class ParsedArguments {
public:
    ParsedArguments(std::span<const std::string_view> arguments, std::initializer_list<OptionSpec> options);

    const std::vector<std::string_view>& positionals() const { return positionals_; }
    bool has(std::string_view option) const { return options_.contains(option); }
    std::optional<std::string_view> value(std::string_view option) const;

    // Exactly `count` positional arguments, or a UsageError naming the first missing one.
    void requirePositionals(std::initializer_list<std::string_view> names) const;

private:
    std::vector<std::string_view> positionals_;
    std::map<std::string_view, std::string_view, std::less<>> options_;
};

// A moment given as Unix time in seconds, fraction allowed ("1700000000.25"). UsageError when the
// text is not a finite decimal number.
otp::UnixTime parseSeconds(std::string_view text);

// The value of --at, or now when it is absent.
otp::UnixTime momentOption(const ParsedArguments& arguments);

// One command of a program's table: its name, its usage (after "kestrivane-auth ") and its body.
struct Command {
    std::string_view name;
    std::string_view usage;
    int (*run)(std::span<const std::string_view>);
};

// Runs the command with the arguments after its name, turning what it throws into the exit
// status and message every command shares: a UsageError prints the usage line and exits 2, any
// other failure prints its description and exits 1.
int runCommand(const Command& command, std::span<const std::string_view> arguments);

// The command of `commands` named by the first argument, run with the rest; nullopt when no row
// names it (or there is no argument), so that the caller reports the usage in its own words.
std::optional<int> dispatch(std::span<const Command> commands, std::span<const std::string_view> arguments);

// Replaces this process with the companion program `program` (installed under libexec, found
// relative to kestrivane-auth's own location, or next to it in the build tree)
// running `command` with `arguments`, so that standard input, output and the exit status are the
// companion's own. Returns only by throwing, when the companion cannot be started.
[[noreturn]] void execCompanion(std::string_view program, std::string_view command,
                                std::span<const std::string_view> arguments);

// One JSON value on one line of standard output. Text that is not UTF-8 is shown with U+FFFD.
void printJson(const nlohmann::ordered_json& value);

} // namespace kestrivane::cli
