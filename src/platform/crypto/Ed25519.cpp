/*
 * Generates Ed25519 private keys, derives their public keys, and signs and verifies messages, with
 * keys passed as raw bytes. Signing and derivation import the private key into a temporary OpenSSL
 * object that is freed when the call ends, so no key state is kept between calls. Failures with a
 * private key throw CryptoError, while verification answers false.
 */
#include "platform/crypto/Ed25519.h"

#include "platform/crypto/CryptoError.h"

#include <memory>
#include <openssl/evp.h>

namespace kestrivane::crypto {
namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// OpenSSL keeps its own copy of the key and clears it when the EVP_PKEY is freed.
Pkey importPrivateKey(const SecureBytes& privateKey) {
    // Any 32 bytes can serve as an Ed25519 seed, so the length is what tells a malformed key; a
    // wrong but full-length key is not noticed here.
    if (privateKey.size() != ed25519PrivateKeySize)
        throw CryptoError("The stored device key is not a valid Ed25519 private key.");
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, privateKey.data(), privateKey.size()));
    if (!key)
        throw CryptoError("The stored device key is not a valid Ed25519 private key.");
    return key;
}

} // namespace

SecureBytes generateEd25519PrivateKey() {
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    EVP_PKEY* generated = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &generated) != 1)
        throw CryptoError("A new Ed25519 device key could not be generated.");
    // Takes ownership before the export, so the generated key is freed even if a later step
    // throws.
    Pkey key(generated);
    SecureBytes raw(ed25519PrivateKeySize);
    // Carries the buffer's capacity into the call and the number of bytes written out of it, hence
    // the check afterwards.
    std::size_t length = raw.size();
    if (EVP_PKEY_get_raw_private_key(key.get(), raw.data(), &length) != 1 || length != ed25519PrivateKeySize)
        throw CryptoError("A new Ed25519 device key could not be generated.");
    return raw;
}

Bytes ed25519PublicKey(const SecureBytes& privateKey) {
    // OpenSSL computes the public key while importing the private one; the call below only copies
    // it out.
    const Pkey key = importPrivateKey(privateKey);
    Bytes raw(ed25519PublicKeySize);
    std::size_t length = raw.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), raw.data(), &length) != 1 || length != ed25519PublicKeySize)
        throw CryptoError("The public key of the Ed25519 device key could not be derived.");
    return raw;
}

Bytes ed25519Sign(const SecureBytes& privateKey, std::span<const std::uint8_t> message) {
    const Pkey key = importPrivateKey(privateKey);
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    Bytes signature(ed25519SignatureSize);
    // Must hold the buffer size before signing, because EVP_DigestSign() refuses a buffer it
    // considers too small.
    std::size_t length = signature.size();
    // The digest argument must be null: Ed25519 does its own hashing inside the algorithm. It also
    // needs the whole message at once, so the one-shot EVP_DigestSign() is used and not the update
    // and final calls.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size()) != 1 ||
        length != ed25519SignatureSize)
        throw CryptoError("The Ed25519 device key could not sign the request.");
    return signature;
}

bool ed25519Verify(std::span<const std::uint8_t> publicKey, std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t> signature) {
    // Wrong lengths are turned away before OpenSSL sees them, and count as an invalid signature
    // and not as an error.
    if (publicKey.size() != ed25519PublicKeySize || signature.size() != ed25519SignatureSize)
        return false;
    Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Compared with 1 because OpenSSL may return a negative value on errors, which would convert
    // to true.
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) ==
           1;
}

} // namespace kestrivane::crypto
