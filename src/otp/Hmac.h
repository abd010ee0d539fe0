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
// Composed from OpenSSL digests that each thread fetches once, with one reused digest context:
// OpenSSL 3's HMAC() and a fresh EVP_MAC context look the algorithm up on every call, which costs
// more than the HMAC itself at OTP message sizes. Every call still hashes the new key; nothing
// derived from a key outlives the call.
std::size_t hmac(AuthToken::Algorithm algorithm, std::span<const std::uint8_t> key,
                 std::span<const std::uint8_t> message, std::span<std::uint8_t, maxMacSize> mac);

} // namespace kestrivane::otp::detail
