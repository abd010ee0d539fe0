// The otpauth URI parser on arbitrary bytes: it gives a token or one of its three errors, and any
// token it gives can be stored and read back unchanged.
#include "otp/AuthToken.h"
#include "otp/OTPAuthParser.h"
#include "otp/OTPGenerator.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace kestrivane::otp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    AuthToken token;
    try {
        token = OTPAuthParser::parse(text, UnixTime{1700000000.5});
    } catch (const OTPAuthParserError&) {
        return 0;
    }
    if (token.secretBase32.find(' ') != std::string::npos)
        std::abort();
    if (decodeTokenList(encodeTokenList({token})) != std::vector<AuthToken>{token})
        std::abort();
    try {
        OTPGenerator::code(token, UnixTime{1700000000.5});
    } catch (const kestrivane::Error&) {
    }
    const std::int64_t left = OTPGenerator::secondsRemaining(token, UnixTime{1700000000.5});
    if (left < 0 || (token.kind == AuthToken::Kind::totp && left < 1))
        std::abort();
    return 0;
}
