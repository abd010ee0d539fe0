#pragma once

#include "common/Error.h"
#include "otp/AuthToken.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrivane::otp {

// A moment as seconds since the Unix epoch (1970-01-01T00:00:00Z), with its fraction.
struct UnixTime {
    double seconds = 0;
    static UnixTime now();
};

// Why a code could not be made.
enum class OTPErrorCase {
    invalidSecret,     // "The token secret is not valid Base32."
    unsupportedDigits, // "Only 6, 7, and 8 digit OTP codes are supported."
    momentOutOfRange,  // "The moment lies outside the range of time-based codes."
};

class OTPError : public CaseError<OTPErrorCase> {
public:
    explicit OTPError(Case errorCase) : CaseError(errorCase, message(errorCase)) {}
    static std::string message(Case errorCase);
};

// Codes of tokens (HOTP, and TOTP on top of it). Stateless: every call decodes the secret and
// computes one HMAC; nothing is cached.
//
// Moments before the Unix epoch: a time-based code is refused with OTPError::momentOutOfRange
// (as is a moment that is not a number, or so far ahead that the step count passes 2^64 - 1),
// because RFC 6238 counts steps from the epoch and no step exists before it; clamping would
// show a code for a period that does not exist. secondsRemaining() never fails: before the
// epoch it continues the grid of periods backwards, so it always lies in 1 … step.
class OTPGenerator {
public:
    // The code as exactly `digits` decimal characters. Throws OTPError or Base32Error; when
    // several faults are present the code length wins, then the first invalid Base32 character,
    // then an empty key, then the moment.
    static std::string code(const AuthToken& token, UnixTime at);
    // Seconds left in the current period (1 … period) for TOTP; 0 for HOTP. Never fails.
    // The step is the period, or 1 when the period is below 1.
    static std::int64_t secondsRemaining(const AuthToken& token, UnixTime at);

private:
    friend struct OTPGeneratorTestAccess;

    // RFC 4226 HOTP of a Base32 secret at a counter value.
    static std::string hotp(std::string_view secretBase32, std::uint64_t counter,
                            AuthToken::Algorithm algorithm, std::int64_t digits);
};

} // namespace kestrivane::otp
