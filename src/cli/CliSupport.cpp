#include "cli/CliSupport.h"

#include <charconv>
#include <cmath>
#include <iostream>

namespace kestrivane::cli {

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
        const OptionSpec* spec = nullptr;
        for (const OptionSpec& option : options)
            if (option.name == name)
                spec = &option;
        if (spec == nullptr)
            throw UsageError("unknown option " + std::string(name));
        if (options_.contains(name))
            throw UsageError(std::string(name) + " is given more than once");
        std::string_view value;
        if (spec->takesValue) {
            if (equals != std::string_view::npos)
                value = argument.substr(equals + 1);
            else if (i + 1 < arguments.size())
                value = arguments[++i];
            else
                throw UsageError(std::string(name) + " needs a value");
        } else if (equals != std::string_view::npos) {
            throw UsageError(std::string(name) + " takes no value");
        }
        options_.emplace(spec->name, value);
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
        throw UsageError("unexpected argument " + std::string(positionals_[names.size()]));
}

otp::UnixTime parseSeconds(std::string_view text) {
    double seconds = 0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), seconds, std::chars_format::fixed);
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
    std::cout << value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
}

} // namespace kestrivane::cli
