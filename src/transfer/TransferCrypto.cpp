/*
 * Wraps OpenSSL's key derivations, AES-256-GCM and random generator, and converts bytes to and
 * from hexadecimal. scrypt() and pbkdf2() each build a parameter list and hand it to derive(),
 * while sealing and opening share gcmContext() for their setup. Failures of the library throw
 * CryptoError. Input that does not decode or authenticate gives an empty optional instead, so
 * callers can tell bad data from a broken library.
 */
#include "transfer/TransferCrypto.h"

#include "common/PercentDecoding.h"
#include "platform/crypto/CryptoError.h"

#include <limits>
#include <memory>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

namespace kestrivane::transfer::crypto {

namespace {

using kestrivane::crypto::CryptoError;

// One deleter serves all three OpenSSL types through its overloads, so the objects are also freed
// when a check throws.
struct KdfDeleter {
    void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
    void operator()(EVP_KDF_CTX* context) const { EVP_KDF_CTX_free(context); }
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// The parameters hold pointers to the caller's variables, which must stay alive until this
// returns. The length asked for is the length of the key.
SecureBytes derive(const char* name, const OSSL_PARAM* parameters, std::size_t length) {
    const std::unique_ptr<EVP_KDF, KdfDeleter> kdf(EVP_KDF_fetch(nullptr, name, nullptr));
    if (!kdf)
        throw CryptoError(std::string("The crypto library offers no ") + name + " key derivation.");
    const std::unique_ptr<EVP_KDF_CTX, KdfDeleter> context(EVP_KDF_CTX_new(kdf.get()));
    SecureBytes key(length);
    if (!context || EVP_KDF_derive(context.get(), key.data(), key.size(), parameters) != 1)
        throw CryptoError(std::string("The ") + name + " key derivation failed.");
    return key;
}

// OpenSSL's parameters take non-const pointers; the derivations only read through them.
void* mutableBytes(ByteView bytes) {
    // An empty span may have a null pointer. This byte gives OpenSSL a real address beside the
    // size of 0, so an empty password or salt is still a parameter that is set.
    static std::uint8_t empty = 0;
    return bytes.empty() ? &empty : const_cast<std::uint8_t*>(bytes.data());
}

std::unique_ptr<EVP_CIPHER_CTX, KdfDeleter> gcmContext(const SecureBytes& key, ByteView nonce, bool encrypt) {
    // OpenSSL takes the key as a bare pointer and reads 32 bytes from it, so the size has to be
    // checked here.
    if (key.size() != 32 || nonce.empty())
        throw CryptoError("AES-256-GCM needs a 32-byte key and a nonce.");
    std::unique_ptr<EVP_CIPHER_CTX, KdfDeleter> context(EVP_CIPHER_CTX_new());
    // The order matters: the cipher is chosen first, then the nonce length, and only then are key
    // and nonce loaded, because the length decides how many nonce bytes are read.
    if (!context ||
        EVP_CipherInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0) !=
            1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) !=
            1 ||
        EVP_CipherInit_ex(context.get(), nullptr, nullptr, key.data(), nonce.data(), encrypt ? 1 : 0) != 1)
        throw CryptoError("AES-256-GCM could not be set up.");
    return context;
}

} // namespace

SecureBytes scrypt(ByteView password, ByteView salt, std::uint64_t n, std::uint32_t r, std::uint32_t p,
                   std::size_t length) {
    // With N = 2^20 and r = 8, 128 * N * r is exactly the 1 GiB of maxScryptMemory. OpenSSL counts
    // its smaller buffers too, so without the extra 16 MiB a derivation at the limit would be
    // turned down.
    std::uint64_t maxMemory = maxScryptMemory + (16u << 20); // the work area plus OpenSSL's own
    const OSSL_PARAM parameters[] = {
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, mutableBytes(password), password.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, mutableBytes(salt), salt.size()),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_N, &n),
        OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_R, &r),
        OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_P, &p),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_MAXMEM, &maxMemory),
        OSSL_PARAM_construct_end(),
    };
    return derive("SCRYPT", parameters, length);
}

SecureBytes pbkdf2(ByteView password, ByteView salt, std::uint64_t iterations, Digest digest,
                   std::size_t length) {
    char* digestName = const_cast<char*>(digest == Digest::sha1 ? "SHA1" : "SHA256");
    // The files' own parameters are used as they are: PKCS #5 mode lifts the lower bounds that
    // OpenSSL otherwise puts on salt length and iteration count.
    int pkcs5 = 1;
    // The digest name is given a size of 0, which makes OpenSSL measure the string itself.
    const OSSL_PARAM parameters[] = {
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, mutableBytes(password), password.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, mutableBytes(salt), salt.size()),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_ITER, &iterations),
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digestName, 0),
        OSSL_PARAM_construct_int(OSSL_KDF_PARAM_PKCS5, &pkcs5),
        OSSL_PARAM_construct_end(),
    };
    return derive("PBKDF2", parameters, length);
}

// A nonce must not be used twice with the same key: GCM loses both its secrecy and its
// authentication then.
Sealed aesGcmSeal(const SecureBytes& key, ByteView nonce, ByteView plaintext) {
    auto context = gcmContext(key, nonce, true);
    Sealed sealed;
    // GCM output is as long as its input; the 16 spare bytes are cut off again once the real
    // length is known.
    sealed.ciphertext.resize(plaintext.size() + 16);
    int written = 0, finished = 0;
    if (EVP_EncryptUpdate(context.get(), sealed.ciphertext.data(), &written, plaintext.data(),
                          static_cast<int>(plaintext.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), sealed.ciphertext.data() + written, &finished) != 1)
        throw CryptoError("AES-256-GCM encryption failed.");
    sealed.ciphertext.resize(static_cast<std::size_t>(written + finished));
    sealed.tag.resize(16);
    // The tag covers the whole message, so it can be fetched only after the final call.
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, 16, sealed.tag.data()) != 1)
        throw CryptoError("AES-256-GCM encryption failed.");
    return sealed;
}

std::optional<SecureBytes> aesGcmOpen(const SecureBytes& key, ByteView nonce, ByteView ciphertext,
                                      ByteView tag) {
    // OpenSSL takes lengths as int. The margin of 16 keeps the size of the output buffer within
    // int as well.
    if (tag.size() != 16 ||
        ciphertext.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() - 16))
        return std::nullopt;
    auto context = gcmContext(key, nonce, false);
    SecureBytes plaintext(ciphertext.size() + 16);
    int written = 0, finished = 0;
    if (EVP_DecryptUpdate(context.get(), plaintext.data(), &written, ciphertext.data(),
                          static_cast<int>(ciphertext.size())) != 1)
        return std::nullopt;
    // The expected tag has to be set before the final call, which compares it. A failure here is
    // the library's own, hence the exception.
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, 16, const_cast<std::uint8_t*>(tag.data())) !=
        1)
        throw CryptoError("AES-256-GCM decryption failed.");
    // Until this succeeds the decrypted bytes are unauthenticated, so they are not handed out. A
    // wrong key and altered data fail alike and cannot be told apart.
    if (EVP_DecryptFinal_ex(context.get(), plaintext.data() + written, &finished) != 1)
        return std::nullopt;
    plaintext.resize(static_cast<std::size_t>(written + finished));
    return plaintext;
}

Bytes randomBytes(std::size_t count) {
    Bytes bytes(count);
    // A count of 0 returns an empty result without asking OpenSSL.
    if (count > 0 && RAND_bytes(bytes.data(), static_cast<int>(count)) != 1)
        throw CryptoError("The system's random source failed.");
    return bytes;
}

std::string hexEncode(ByteView bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        // The high half comes first: 0xaf becomes "af".
        text += digits[byte >> 4];
        text += digits[byte & 0x0f];
    }
    return text;
}

std::optional<Bytes> hexDecode(std::string_view text) {
    if (text.size() % 2 != 0)
        return std::nullopt;
    Bytes bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = hexDigitValue(text[i]);
        const int low = hexDigitValue(text[i + 1]);
        // hexDigitValue() gives a negative number for other characters, and one of them rejects
        // the whole text. Otherwise "2f" gives 2 * 16 + 15 = 47.
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return bytes;
}

} // namespace kestrivane::transfer::crypto
