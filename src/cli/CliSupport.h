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

// A failure told in several lines (the keychain's message, then what its status means). Each line
// is shown as terminalSafe() shows it, so the only line breaks printed are those between them;
// runCommand() prints the description as it is.
class MultiLineError : public Error {
public:
    explicit MultiLineError(const std::vector<std::string>& lines);
};

struct OptionSpec {
    std::string_view name; // "--at"
    bool takesValue = false;
};

// Positional arguments and options, in the forms "--name", "--name VALUE" and "--name=VALUE".
// An option given twice, an unknown option or a missing value is a UsageError. A UsageError names
// an argument by its position and kind ("the third argument is an unknown option", "unexpected
// second URI") and never quotes it: an argument may hold a secret.
class ParsedArguments {
public:
    ParsedArguments(std::span<const std::string_view> arguments, std::initializer_list<OptionSpec> options);

    const std::vector<std::string_view>& positionals() const { return positionals_; }
    bool has(std::string_view option) const { return options_.contains(option); }
    std::optional<std::string_view> value(std::string_view option) const;

    // Exactly these positional arguments, or a UsageError naming the first missing one or the
    // position of the first one too many, with the kind of the last ("unexpected second URI").
    void requirePositionals(std::initializer_list<std::string_view> names) const;

private:
    std::vector<std::string_view> positionals_;
    std::map<std::string_view, std::string_view, std::less<>> options_;
};

// "first" ... "tenth", then "11th", "12th", "21st" ...: how usage errors name a position.
std::string ordinal(std::size_t position);

// A moment given as Unix time in seconds, fraction and exponent allowed ("1700000000.25",
// "1.7e9"). UsageError when the text is not a finite decimal number, and a UsageError saying so
// when its whole seconds do not fit in 64 bits (the countdown is counted in them).
otp::UnixTime parseSeconds(std::string_view text);

// The most that valueOrStandardInput() reads: the largest URI the add-token form takes
// (vault::maxURIBytes), so that an endless input ends in a refusal, not in memory exhaustion.
inline constexpr std::size_t maxStandardInputBytes = 64 * 1024;

// An argument that may be "-": then the text comes from standard input (a trailing line break
// dropped), so that a secret or a URI holding one need not appear in the process list. On a
// terminal it is one line, typed after a prompt naming `what` ("the secret") and not echoed.
// More than maxStandardInputBytes is an Error.
std::string valueOrStandardInput(std::string_view value, std::string_view what);

// Overwrites a text that held a secret before it is freed.
void wipe(std::string& text);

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
// Exact JSON, safe on a terminal: every character that terminalSafe() escapes is written as a
// JSON escape ("\u001b", "\u202e"), so a script reads the very texts that were stored.
void printJson(const nlohmann::ordered_json& value);

// Every other text of outside origin that a command prints (a token's labels, the broker's fields
// and messages, stored settings, a message quoting input) goes through kestrivane::terminalSafe()
// (common/TerminalText.h); runCommand() does so for every failure it prints.

} // namespace kestrivane::cli
