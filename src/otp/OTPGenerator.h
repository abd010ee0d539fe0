#pragma once

#include "otp/AuthToken.h"

#include <cstdint>
#include <string>

namespace kestrivane::otp {

// A moment as seconds since the Unix epoch (1970-01-01T00:00:00Z), with its fraction.
struct UnixTime {
    double seconds = 0;
    static UnixTime now();
};

// Codes of tokens (HOTP, and TOTP on top of it). Stateless: every call decodes the secret and
// computes one HMAC; nothing is cached.
class OTPGenerator {
public:
    // The code as exactly `digits` decimal characters. Throws OTPError or Base32Error.
    static std::string code(const AuthToken& token, UnixTime at);
    // Seconds left in the current period (1 … period) for TOTP; 0 for HOTP. Never fails.
    static std::int64_t secondsRemaining(const AuthToken& token, UnixTime at);
};

} // namespace kestrivane::otp
