/*
 * Re-encodes raw P-256 signatures as DER and verifies DER signatures against a raw public point.
 * Verification first turns the point into a temporary OpenSSL key, then lets OpenSSL hash the
 * message and check the signature. Conversion reports failure by throwing, verification by
 * returning false. The OpenSSL objects sit in unique_ptrs with the deleters below, so early exits
 * release them.
 */
#include "platform/crypto/EcdsaP256.h"

#include "platform/crypto/CryptoError.h"

#include <memory>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

namespace kestrivane::crypto {
namespace {

// Also frees the r and s that the signature has taken over.
struct SigFree {
    void operator()(ECDSA_SIG* sig) const { ECDSA_SIG_free(sig); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct ParamBldFree {
    void operator()(OSSL_PARAM_BLD* bld) const { OSSL_PARAM_BLD_free(bld); }
};
struct ParamFree {
    void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
};

// Returns null on failure instead of throwing, which lets the verifier treat a bad point as an
// invalid signature.
std::unique_ptr<EVP_PKEY, PkeyFree> importPublicPoint(std::span<const std::uint8_t> point) {
    // The size is tested first, so point[0] is not read from an empty span. The 0x04 prefix marks
    // the uncompressed form.
    if (point.size() != p256PublicPointSize || point[0] != 0x04)
        return nullptr;
    std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> builder(OSSL_PARAM_BLD_new());
    // The builder keeps pointers to these values until OSSL_PARAM_BLD_to_param() copies them, so
    // they must stay alive until then. Length 0 makes OpenSSL measure the string itself.
    if (!builder ||
        OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                         point.size()) != 1)
        return nullptr;
    std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(builder.get()));
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return nullptr;
    // EVP_PKEY_fromdata() hands its new key to the caller, and this wrapper takes over freeing it.
    return std::unique_ptr<EVP_PKEY, PkeyFree>(key);
}

} // namespace

Bytes ecdsaP256RawToDer(std::span<const std::uint8_t> rawSignature) {
    if (rawSignature.size() != 64)
        throw CryptoError("The hardware key returned a malformed signature.");
    std::unique_ptr<ECDSA_SIG, SigFree> sig(ECDSA_SIG_new());
    // Both halves are read as big-endian numbers, so leading zero bytes do not affect the value.
    BIGNUM* r = BN_bin2bn(rawSignature.data(), 32, nullptr);
    BIGNUM* s = BN_bin2bn(rawSignature.data() + 32, 32, nullptr);
    // ECDSA_SIG_set0() takes ownership of r and s only when it succeeds, so on this path they must
    // be freed by hand. BN_free() accepts null.
    if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        throw CryptoError("The hardware key returned a malformed signature.");
    }
    // With a null output this call only measures. The length varies, since DER drops leading zeros
    // and adds a zero byte before a set top bit: when both numbers are 32 bytes with that bit set,
    // it is 2 + 2 * (2 + 33) = 72.
    const int length = i2d_ECDSA_SIG(sig.get(), nullptr);
    if (length <= 0)
        throw CryptoError("The hardware key returned a malformed signature.");
    Bytes der(static_cast<std::size_t>(length));
    // i2d_ECDSA_SIG() moves the pointer it is given past the written bytes, so it gets a separate
    // variable.
    std::uint8_t* out = der.data();
    if (i2d_ECDSA_SIG(sig.get(), &out) != length)
        throw CryptoError("The hardware key returned a malformed signature.");
    return der;
}

bool ecdsaP256Verify(std::span<const std::uint8_t> publicPoint, std::span<const std::uint8_t> message,
                     std::span<const std::uint8_t> derSignature) {
    const auto key = importPublicPoint(publicPoint);
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // SHA-256 is set here, so callers pass the message itself and not its digest.
    if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
        return false;
    // OpenSSL also rejects DER that is not in its canonical form, so a signature counts only in
    // the one encoding the device produces.
    return EVP_DigestVerify(ctx.get(), derSignature.data(), derSignature.size(), message.data(),
                            message.size()) == 1;
}

} // namespace kestrivane::crypto
