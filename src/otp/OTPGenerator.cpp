/*
 * Makes one-time codes from tokens. The code length and the secret are checked first, which yields
 * the decoded key; then a 64-bit counter is chosen, either the token's own or the number of whole
 * periods since the epoch. Both kinds end in the same HMAC and truncation. The countdown to the
 * next period needs no key and takes a separate path.
 */
#include "otp/OTPGenerator.h"

#include "otp/Base32.h"
#include "otp/Hmac.h"

#include <array>
#include <chrono>
#include <cmath>
#include <optional>

namespace kestrivane::otp {

namespace {

bool isSupported(std::int64_t digits) {
    return digits >= 6 && digits <= 8;
}

// Shared by the code and the countdown so that both use the same period boundaries. The minimum of
// 1 also rules out a division by zero.
std::int64_t stepOf(const AuthToken& token) {
    return token.period < 1 ? 1 : token.period;
}

// The checks of the code length and the secret, in the order their errors take precedence.
SecureBytes keyFor(std::string_view secretBase32, std::int64_t digits) {
    if (!isSupported(digits))
        throw OTPError(OTPError::Case::unsupportedDigits);
    SecureBytes key = Base32::decode(secretBase32);
    if (key.empty())
        throw OTPError(OTPError::Case::invalidSecret);
    return key;
}

std::string hotpWithKey(const SecureBytes& key, std::uint64_t counter, AuthToken::Algorithm algorithm,
                        std::int64_t digits) {
    std::array<std::uint8_t, 8> message{};
    // Most significant byte first: counter 1 becomes seven zero bytes followed by 01.
    for (std::size_t i = 0; i < message.size(); ++i)
        message[i] = static_cast<std::uint8_t>(counter >> (56 - 8 * i));

    std::array<std::uint8_t, detail::maxMacSize> mac{};
    const std::size_t macSize = detail::hmac(algorithm, key.span(), message, mac);

    // Dynamic truncation (RFC 4226 section 5.3), the same for every hash.
    const std::size_t offset = mac[macSize - 1] & 0x0f;
    // The offset is at most 15 and the shortest MAC has 20 bytes, so the last byte read, at 18 or
    // below, is inside it. Masking the first byte keeps the value within 31 bits.
    const std::uint32_t binary = (static_cast<std::uint32_t>(mac[offset] & 0x7f) << 24) |
                                 (static_cast<std::uint32_t>(mac[offset + 1]) << 16) |
                                 (static_cast<std::uint32_t>(mac[offset + 2]) << 8) |
                                 static_cast<std::uint32_t>(mac[offset + 3]);
    explicit_bzero(mac.data(), mac.size());

    // The callers have limited digits to 8, so the modulus reaches at most 100,000,000 and fits 32
    // bits.
    std::uint32_t modulus = 1;
    for (std::int64_t i = 0; i < digits; ++i)
        modulus *= 10;
    std::uint32_t value = binary % modulus;

    std::string code(static_cast<std::size_t>(digits), '0');
    // Fills from the right and leaves the leading zeros in place: the value 12345 with six digits
    // gives "012345".
    for (std::size_t i = code.size(); i-- > 0 && value != 0; value /= 10)
        code[i] = static_cast<char>('0' + value % 10);
    return code;
}

// floor(t / step) as a step count, or nothing when there is none: before the epoch, not a
// number, or beyond the range of the 64-bit counter.
std::optional<std::uint64_t> stepCount(double seconds, std::int64_t step) {
    const double quotient = std::floor(seconds / static_cast<double>(step));
    // The negated comparison also catches NaN. The upper bound is exactly 2^64, so the cast below
    // is defined. With a step of 30, 59 seconds give 1 and -0.5 seconds give nothing.
    if (!(quotient >= 0) || quotient >= 18446744073709551616.0)
        return std::nullopt;
    return static_cast<std::uint64_t>(quotient);
}

} // namespace

std::string OTPError::message(Case errorCase) {
    switch (errorCase) {
    case Case::invalidSecret:
        return "The token secret is not valid Base32.";
    case Case::unsupportedDigits:
        return "Only 6, 7, and 8 digit OTP codes are supported.";
    case Case::momentOutOfRange:
        return "The moment lies outside the range of time-based codes.";
    }
    return {};
}

UnixTime UnixTime::now() {
    using namespace std::chrono;
    return {duration<double>(system_clock::now().time_since_epoch()).count()};
}

std::string OTPGenerator::hotp(std::string_view secretBase32, std::uint64_t counter,
                               AuthToken::Algorithm algorithm, std::int64_t digits) {
    const SecureBytes key = keyFor(secretBase32, digits);
    return hotpWithKey(key, counter, algorithm, digits);
}

std::string OTPGenerator::code(const AuthToken& token, UnixTime at) {
    const SecureBytes key = keyFor(token.secretBase32, token.digits);
    std::uint64_t counter = token.counter;
    if (token.kind == AuthToken::Kind::totp) {
        const std::optional<std::uint64_t> steps = stepCount(at.seconds, stepOf(token));
        if (!steps)
            throw OTPError(OTPError::Case::momentOutOfRange);
        counter = *steps;
    }
    return hotpWithKey(key, counter, token.algorithm, token.digits);
}

std::int64_t OTPGenerator::secondsRemaining(const AuthToken& token, UnixTime at) {
    if (token.kind == AuthToken::Kind::hotp)
        return 0;
    const std::int64_t step = stepOf(token);
    // The seconds truncated toward zero, held inside the 64-bit range (a moment that is not a
    // number counts as the epoch), so that the remainder below is always defined.
    const double truncated = std::trunc(at.seconds);
    std::int64_t seconds = 0;
    // As a double this literal rounds to 2^63, so ">=" catches every value too large for the cast.
    if (truncated >= 9223372036854775807.0)
        seconds = INT64_MAX;
    else if (truncated <= -9223372036854775808.0)
        seconds = INT64_MIN;
    else if (truncated == truncated)
        seconds = static_cast<std::int64_t>(truncated);
    std::int64_t remainder = seconds % step;
    // The remainder takes the sign of the dividend: at -10 seconds with a step of 30 it is -10,
    // becomes 20 and leaves 10 seconds.
    if (remainder < 0)
        remainder += step;
    return step - remainder;
}

} // namespace kestrivane::otp
