#pragma once

#include "common/SecureBytes.h"
#include "platform/crypto/Bytes.h"

#include <cstdint>
#include <span>

namespace kestrivane::crypto {

inline constexpr std::size_t ed25519PrivateKeySize = 32;
inline constexpr std::size_t ed25519PublicKeySize = 32;
inline constexpr std::size_t ed25519SignatureSize = 64;

// A new Ed25519 private key in its 32-byte raw form (RFC 8032 seed), from OpenSSL's generator.
// Throws CryptoError when the generator fails.
SecureBytes generateEd25519PrivateKey();

// The 32-byte raw public key of a raw private key. Throws CryptoError when the bytes are not a
// valid private key (not 32 bytes).
Bytes ed25519PublicKey(const SecureBytes& privateKey);

// The 64-byte RFC 8032 signature of the message. Throws CryptoError when the bytes are not a
// valid private key or signing fails. No copy of the private key outlives the call.
Bytes ed25519Sign(const SecureBytes& privateKey, std::span<const std::uint8_t> message);

// Whether the signature is a valid Ed25519 signature of the message under the 32-byte public
// key. A malformed key or signature is simply not valid.
bool ed25519Verify(std::span<const std::uint8_t> publicKey, std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t> signature);

} // namespace kestrivane::crypto
