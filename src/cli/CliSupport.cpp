/*
 * Splits command lines into options and positionals, picks and runs a command, and can hand the
 * process over to a companion program. dispatch() matches the first argument against a command
 * table and passes the rest to runCommand(), which turns exceptions into a message on standard
 * error and an exit status. The parsing helpers therefore report bad input by throwing UsageError
 * instead of printing it themselves. execCompanion() does not return on success, because execv
 * replaces the process.
 */
#include "cli/CliSupport.h"

#include "common/Error.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <unistd.h>

namespace kestrivane::cli {

ParsedArguments::ParsedArguments(std::span<const std::string_view> arguments,
                                 std::initializer_list<OptionSpec> options) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        // Only a leading "--" makes an option, so "-" and "-5" are positionals. A bare "--" is
        // looked up as an option name and does not end the options.
        if (argument.size() < 2 || argument.substr(0, 2) != "--") {
            positionals_.push_back(argument);
            continue;
        }
        const std::size_t equals = argument.find('=');
        // For "--at=5" the name is "--at". Without an equals sign find() gives npos, and substr()
        // then takes the whole argument.
        const std::string_view name = argument.substr(0, equals);
        const OptionSpec* known = nullptr;
        for (const OptionSpec& option : options)
            if (option.name == name)
                known = &option;
        if (known == nullptr)
            throw UsageError("unknown option " + std::string(name));
        if (options_.contains(name))
            throw UsageError(std::string(name) + " is given more than once");
        std::string_view value;
        if (known->takesValue) {
            // "--at=" gives an empty value, while "--at" alone takes the next argument whatever it
            // looks like, even one that starts with "--". The ++i keeps that argument from being
            // parsed again.
            if (equals != std::string_view::npos)
                value = argument.substr(equals + 1);
            else if (i + 1 < arguments.size())
                value = arguments[++i];
            else
                throw UsageError(std::string(name) + " needs a value");
        } else if (equals != std::string_view::npos) {
            throw UsageError(std::string(name) + " takes no value");
        }
        // An option without a value is stored with an empty one, so value() tells it apart from an
        // option that was not given.
        options_.emplace(known->name, value);
    }
}

std::optional<std::string_view> ParsedArguments::value(std::string_view option) const {
    const auto it = options_.find(option);
    if (it == options_.end())
        return std::nullopt;
    return it->second;
}

void ParsedArguments::requirePositionals(std::initializer_list<std::string_view> names) const {
    // The count of positionals is also the index of the first missing name: with two names and one
    // positional, names.begin()[1] is reported. With three positionals for two names,
    // positionals_[2] is the first one too many.
    if (positionals_.size() < names.size())
        throw UsageError("missing " + std::string(names.begin()[positionals_.size()]));
    if (positionals_.size() > names.size())
        throw UsageError("unexpected argument " + std::string(positionals_[names.size()]));
}

otp::UnixTime parseSeconds(std::string_view text) {
    double seconds = 0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), seconds, std::chars_format::fixed);
    // The whole text has to be consumed: "1e9" stops at the "e" in fixed format and is refused.
    // from_chars accepts "inf" and "nan", which is why isfinite() is needed. Negative numbers
    // pass.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(seconds))
        throw UsageError(
            "SECONDS must be a number of seconds since 1970-01-01, such as 1700000000 or 1700000000.5");
    return {seconds};
}

otp::UnixTime momentOption(const ParsedArguments& arguments) {
    const std::optional<std::string_view> at = arguments.value("--at");
    return at ? parseSeconds(*at) : otp::UnixTime::now();
}

void printJson(const nlohmann::ordered_json& value) {
    // Indent -1 keeps the JSON on one line. The replace handler writes U+FFFD for invalid UTF-8,
    // where the default handler would throw.
    std::cout << value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
}

int runCommand(const Command& command, std::span<const std::string_view> arguments) {
    try {
        return command.run(arguments);
    } catch (const UsageError& error) {
        std::cerr << "kestrivane-auth " << command.name << ": " << error.what() << "\n"
                  << "usage: kestrivane-auth " << command.usage << '\n';
        return exitUsage;
    } catch (const Error& error) {
        std::cerr << error.description() << '\n';
        return exitFailure;
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return exitFailure;
    }
}

std::optional<int> dispatch(std::span<const Command> commands, std::span<const std::string_view> arguments) {
    // Nullopt means that no command ran, which leaves the message and exit status to the caller.
    // The check also protects arguments[0] below.
    if (arguments.empty())
        return std::nullopt;
    for (const Command& command : commands)
        if (command.name == arguments[0])
            return runCommand(command, arguments.subspan(1));
    return std::nullopt;
}

void execCompanion(std::string_view program, std::string_view command, std::span<const std::string_view> arguments) {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        throw Error("kestrivane-auth cannot find its own location to start " + std::string(program) + ".");
    // Installed, the companions live under libexec at a fixed place relative to this program;
    // in the build tree, next to it. Never through PATH: the program run is the one installed
    // with this kestrivane-auth.
    std::vector<std::filesystem::path> candidates;
#ifdef KESTRIVANE_COMPANION_RELATIVE_DIR
    candidates.push_back((self.parent_path() / KESTRIVANE_COMPANION_RELATIVE_DIR / program).lexically_normal());
#endif
    candidates.push_back(self.parent_path() / program);
    // The path next to this program is the fallback: when no candidate is executable, execv still
    // tries it and the error names it.
    std::filesystem::path chosen = candidates.back();
    for (const std::filesystem::path& candidate : candidates)
        if (::access(candidate.c_str(), X_OK) == 0) {
            chosen = candidate;
            break;
        }
    const std::string path = chosen.string();

    std::vector<std::string> owned{path, std::string(command)};
    for (std::string_view argument : arguments)
        owned.emplace_back(argument);
    std::vector<char*> argv;
    for (std::string& argument : owned)
        argv.push_back(argument.data());
    // execv finds the end of the arguments by this null pointer. The others point into owned,
    // which must stay unchanged until the call.
    argv.push_back(nullptr);
    ::execv(path.c_str(), argv.data());
    throw Error(std::string(program) + " could not be started from " + path + ": " + std::strerror(errno) + ".");
}

} // namespace kestrivane::cli
