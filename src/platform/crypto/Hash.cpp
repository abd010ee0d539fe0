/*
 * Computes SHA-256 with OpenSSL's one-shot digest call and throws CryptoError on failure, so
 * callers never receive a partly filled digest.
 */
#include "platform/crypto/Hash.h"

#include "platform/crypto/CryptoError.h"

#include <openssl/evp.h>

namespace kestrivane::crypto {

Bytes sha256(std::span<const std::uint8_t> bytes) {
    Bytes digest(32);
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != digest.size())
        throw CryptoError("The SHA-256 digest could not be computed.");
    return digest;
}

} // namespace kestrivane::crypto
