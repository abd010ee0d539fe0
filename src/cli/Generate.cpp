#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "otp/OTPAuthParser.h"
#include "otp/OTPGenerator.h"
#include "otp/Text.h"

#include <iostream>

namespace kestrivane::cli {

// The code of an otpauth URI at a moment, without touching the vault. The URI is trimmed as the
// add-token form trims pasted text; "-" reads it from standard input, so that its secret stays
// out of the process list. The secret is never printed.
int generate(Arguments arguments) {
    const ParsedArguments parsed(arguments, {{"--at", true}, {"--json", false}});
    parsed.requirePositionals({"URI"});
    const otp::UnixTime at = momentOption(parsed);

    std::string uri = valueOrStandardInput(parsed.positionals()[0], "the otpauth URI");
    otp::AuthToken token;
    try {
        token = otp::OTPAuthParser::parse(otp::trimWhitespaceAndNewlines(uri), at);
    } catch (...) {
        wipe(uri);
        throw;
    }
    wipe(uri);
    const std::string code = otp::OTPGenerator::code(token, at);

    if (!parsed.has("--json")) {
        std::cout << code << '\n';
        return exitSuccess;
    }
    printJson({
        {"code", code},
        {"seconds_remaining", otp::OTPGenerator::secondsRemaining(token, at)},
        {"kind", otp::rawValue(token.kind)},
        {"issuer", token.issuer},
        {"account", token.account},
        {"algorithm", otp::rawValue(token.algorithm)},
        {"digits", token.digits},
        {"period", token.period},
        {"counter", token.counter},
    });
    return exitSuccess;
}

} // namespace kestrivane::cli
