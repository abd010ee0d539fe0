#pragma once

#include "otp/AuthToken.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kestrivane::otp::detail {

inline constexpr std::size_t maxMacSize = 64;

// HMAC (RFC 2104) with SHA-1, SHA-256 or SHA-512 over the key as given, of any length. Writes the
// MAC (20, 32 or 64 bytes) to the start of `mac` and returns its length.
//
// Composed from OpenSSL's SHA-1 and SHA-2 block functions on stack contexts. OpenSSL 3's HMAC()
// and EVP_MAC look the algorithm up in a provider on every call, which costs more than the HMAC
// itself at OTP message sizes, and their first call loads the configuration and the provider,
// which would dominate the start-up of a command that makes one code. The digest functions need
// neither. Every call hashes the new key; nothing derived from a key outlives the call, and no
// state is shared between calls or threads.
std::size_t hmac(AuthToken::Algorithm algorithm, std::span<const std::uint8_t> key,
                 std::span<const std::uint8_t> message, std::span<std::uint8_t, maxMacSize> mac);

} // namespace kestrivane::otp::detail
