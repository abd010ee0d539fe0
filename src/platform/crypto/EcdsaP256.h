#pragma once

#include "platform/crypto/Bytes.h"

#include <cstdint>
#include <span>

namespace kestrivane::crypto {

inline constexpr std::size_t p256PublicPointSize = 65; // 0x04 || X || Y

// Turns a raw ECDSA P-256 signature (r || s, 32 bytes each, as PKCS#11 returns it) into the DER
// SEQUENCE of two INTEGERs (X9.62). Throws CryptoError when the input is not 64 bytes.
Bytes ecdsaP256RawToDer(std::span<const std::uint8_t> rawSignature);

// Whether the DER signature is a valid ECDSA signature over the SHA-256 of the message under the
// 65-byte uncompressed public point. A malformed point or signature is simply not valid.
bool ecdsaP256Verify(std::span<const std::uint8_t> publicPoint, std::span<const std::uint8_t> message,
                     std::span<const std::uint8_t> derSignature);

} // namespace kestrivane::crypto
