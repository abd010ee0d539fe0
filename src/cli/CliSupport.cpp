#include "cli/CliSupport.h"

#include "common/Error.h"
#include "common/TerminalText.h"

#include <cerrno>
#include <csignal>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <string.h>
#include <termios.h>
#include <unistd.h>

namespace kestrivane::cli {

namespace {

std::string joinedSafeLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        if (line.empty())
            continue;
        if (!text.empty())
            text += '\n';
        text += terminalSafe(line);
    }
    return text;
}

} // namespace

MultiLineError::MultiLineError(const std::vector<std::string>& lines) : Error(joinedSafeLines(lines)) {}

ParsedArguments::ParsedArguments(std::span<const std::string_view> arguments,
                                 std::initializer_list<OptionSpec> options) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (argument.size() < 2 || argument.substr(0, 2) != "--") {
            positionals_.push_back(argument);
            continue;
        }
        const std::size_t equals = argument.find('=');
        const std::string_view name = argument.substr(0, equals);
        const OptionSpec* known = nullptr;
        for (const OptionSpec& option : options)
            if (option.name == name)
                known = &option;
        if (known == nullptr)
            throw UsageError("the " + ordinal(i + 1) + " argument is an unknown option");
        if (options_.contains(name))
            throw UsageError(std::string(name) + " is given more than once");
        std::string_view value;
        if (known->takesValue) {
            if (equals != std::string_view::npos)
                value = argument.substr(equals + 1);
            else if (i + 1 < arguments.size())
                value = arguments[++i];
            else
                throw UsageError(std::string(name) + " needs a value");
        } else if (equals != std::string_view::npos) {
            throw UsageError(std::string(name) + " takes no value");
        }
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
    if (positionals_.size() < names.size())
        throw UsageError("missing " + std::string(names.begin()[positionals_.size()]));
    if (positionals_.size() > names.size())
        throw UsageError("unexpected " + ordinal(names.size() + 1) + " " +
                         std::string(names.size() == 0 ? "argument" : names.end()[-1]));
}

std::string ordinal(std::size_t position) {
    static constexpr const char* words[] = {"first", "second", "third", "fourth", "fifth",
                                            "sixth", "seventh", "eighth", "ninth", "tenth"};
    if (position >= 1 && position <= std::size(words))
        return words[position - 1];
    const std::size_t lastTwo = position % 100;
    const char* suffix = "th";
    if (lastTwo < 11 || lastTwo > 13)
        suffix = position % 10 == 1 ? "st" : position % 10 == 2 ? "nd" : position % 10 == 3 ? "rd" : "th";
    return std::to_string(position) + suffix;
}

otp::UnixTime parseSeconds(std::string_view text) {
    double seconds = 0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), seconds, std::chars_format::general);
    const bool whole = !text.empty() && end == text.data() + text.size();
    // from_chars reads "inf" and "nan" too: they are not numbers of seconds.
    if (!whole || (error != std::errc() && error != std::errc::result_out_of_range) ||
        (error == std::errc() && !std::isfinite(seconds)))
        throw UsageError(
            "SECONDS must be a number of seconds since 1970-01-01, such as 1700000000 or 1700000000.5");
    constexpr double limit = 9223372036854775808.0; // 2^63
    if (error == std::errc::result_out_of_range || seconds >= limit || seconds < -limit)
        throw UsageError("SECONDS is out of range: it must lie between -9223372036854775808 and "
                         "9223372036854775807");
    return {seconds};
}

namespace {

// The terminal's settings while a line is read without echo, put back by a signal that ends the
// program meanwhile too (Ctrl-C), so that the shell is not left without echo.
termios terminalBeforeHiding{};
constexpr int endingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void restoreTerminalAndEnd(int signal) {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &terminalBeforeHiding);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// One line typed on the terminal without echo, after a prompt on standard error.
std::string readHiddenLine(std::string_view what) {
    const bool canHide = ::tcgetattr(STDIN_FILENO, &terminalBeforeHiding) == 0;
    struct sigaction previous[std::size(endingSignals)] = {};
    if (canHide) {
        struct sigaction restore = {};
        restore.sa_handler = restoreTerminalAndEnd;
        sigemptyset(&restore.sa_mask);
        for (std::size_t i = 0; i < std::size(endingSignals); ++i)
            ::sigaction(endingSignals[i], &restore, &previous[i]);
        termios hidden = terminalBeforeHiding;
        hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &hidden);
    }
    std::cerr << "Enter " << what << (canHide ? " (not shown): " : ": ") << std::flush;
    std::string line;
    char c = 0;
    while (line.size() <= maxStandardInputBytes + 1 && std::cin.get(c) && c != '\n')
        line += c;
    if (canHide) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &terminalBeforeHiding);
        for (std::size_t i = 0; i < std::size(endingSignals); ++i)
            ::sigaction(endingSignals[i], &previous[i], nullptr);
        std::cerr << '\n';
    }
    return line;
}

} // namespace

std::string valueOrStandardInput(std::string_view value, std::string_view what) {
    if (value != "-")
        return std::string(value);
    std::string text;
    if (::isatty(STDIN_FILENO)) {
        text = readHiddenLine(what);
    } else {
        char c = 0;
        while (text.size() <= maxStandardInputBytes + 2 && std::cin.get(c))
            text += c;
        if (text.ends_with('\n'))
            text.pop_back();
    }
    if (text.ends_with('\r'))
        text.pop_back();
    if (text.size() > maxStandardInputBytes) {
        wipe(text);
        throw Error("The text on standard input is longer than " + std::to_string(maxStandardInputBytes) +
                    " bytes.");
    }
    return text;
}

void wipe(std::string& text) {
    explicit_bzero(text.data(), text.size());
}

otp::UnixTime momentOption(const ParsedArguments& arguments) {
    const std::optional<std::string_view> at = arguments.value("--at");
    return at ? parseSeconds(*at) : otp::UnixTime::now();
}

void printJson(const nlohmann::ordered_json& value) {
    // The encoder escapes the C0 controls; the other characters that act on a terminal (DEL, C1,
    // the bidirectional controls, ...) are escaped the same way, which leaves the same JSON value.
    std::cout << terminalSafe(value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace),
                              EscapeNotation::json)
              << '\n';
}

int runCommand(const Command& command, std::span<const std::string_view> arguments) {
    try {
        return command.run(arguments);
    } catch (const UsageError& error) {
        std::cerr << "kestrivane-auth " << command.name << ": " << terminalSafe(error.what()) << "\n"
                  << "usage: kestrivane-auth " << command.usage << '\n';
        return exitUsage;
    } catch (const MultiLineError& error) {
        std::cerr << error.description() << '\n';
        return exitFailure;
    } catch (const Error& error) {
        // A message may quote input or carry the broker's own text.
        std::cerr << terminalSafe(error.description()) << '\n';
        return exitFailure;
    } catch (const std::exception& error) {
        std::cerr << terminalSafe(error.what()) << '\n';
        return exitFailure;
    }
}

std::optional<int> dispatch(std::span<const Command> commands, std::span<const std::string_view> arguments) {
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
    argv.push_back(nullptr);
    ::execv(path.c_str(), argv.data());
    throw Error(std::string(program) + " could not be started from " + path + ": " + std::strerror(errno) + ".");
}

} // namespace kestrivane::cli
