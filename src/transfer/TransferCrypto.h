#pragma once

#include "common/SecureBytes.h"
#include "platform/crypto/Bytes.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

// The key derivations and the cipher of encrypted exports, on OpenSSL 3. Failures of the library
// itself throw crypto::CryptoError; a ciphertext that does not authenticate is no error but
// nothing.
namespace kestrivane::transfer::crypto {

using Bytes = kestrivane::crypto::Bytes;
using ByteView = std::span<const std::uint8_t>;

inline ByteView bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Limits on the cost of a derivation that a file asks for, so that a file cannot make an import
// take hours or all memory. Every known writer stays far below them.
inline constexpr std::uint64_t maxScryptMemory = 1ull << 30; // 128 * N * r bytes
inline constexpr std::uint64_t maxScryptP = 16;
inline constexpr std::uint64_t maxPbkdf2Iterations = 10'000'000;

// scrypt (RFC 7914). N must be a power of two above 1; the caller checks the limits above.
SecureBytes scrypt(ByteView password, ByteView salt, std::uint64_t n, std::uint32_t r, std::uint32_t p,
                   std::size_t length);

enum class Digest { sha1, sha256 };
// PBKDF2 (RFC 8018) with HMAC of the digest.
SecureBytes pbkdf2(ByteView password, ByteView salt, std::uint64_t iterations, Digest digest,
                   std::size_t length);

// AES-256-GCM with a 16-byte tag and no associated data.
struct Sealed {
    Bytes ciphertext;
    Bytes tag;
};
Sealed aesGcmSeal(const SecureBytes& key, ByteView nonce, ByteView plaintext);
// The plaintext, or nothing when the key, nonce, ciphertext or tag do not belong together.
std::optional<SecureBytes> aesGcmOpen(const SecureBytes& key, ByteView nonce, ByteView ciphertext,
                                      ByteView tag);

// Bytes of the operating system's random source, through OpenSSL's generator.
Bytes randomBytes(std::size_t count);

// Lower-case hexadecimal, and its strict reading (even length, hexadecimal digits only).
std::string hexEncode(ByteView bytes);
std::optional<Bytes> hexDecode(std::string_view text);

} // namespace kestrivane::transfer::crypto
