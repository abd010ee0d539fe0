/*
 * Checks the conversion of a raw 64-byte signature to DER and the verification of P-256 signatures
 * over SHA-256. A signature leaves signDer as DER, goes through derToRaw to the fixed-width form,
 * and must come back from ecdsaP256RawToDer byte for byte. A wrong length makes the conversion
 * throw CryptoError, while a bad signature, message or point makes verification return false.
 */
#include "TestBytes.h"
#include "platform/crypto/CryptoError.h"
#include "platform/crypto/EcdsaP256.h"

#include <gtest/gtest.h>
#include <memory>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>

namespace kestrivane::crypto {
namespace {

using test::bytesOf;
using test::fromHex;
using test::toHex;

// A P-256 key made by OpenSSL directly, as the independent signer the helpers are checked against.
class OpenSslP256Key {
public:
    // Generates a new key per object, so two objects stand for two unrelated signers.
    OpenSslP256Key()
        : key_(EVP_EC_gen("P-256")) {
        if (!key_)
            throw std::runtime_error("EVP_EC_gen failed");
    }
    ~OpenSslP256Key() { EVP_PKEY_free(key_); }

    Bytes publicPoint() const {
        // Room for the uncompressed form: the byte 0x04, then 32 bytes for X and 32 for Y.
        Bytes point(65);
        std::size_t length = 0;
        if (EVP_PKEY_get_octet_string_param(key_, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(),
                                            &length) != 1)
            throw std::runtime_error("no public point");
        point.resize(length);
        return point;
    }

    Bytes signDer(const Bytes& message) const {
        // The unique_ptr frees the context on the throwing paths too.
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        std::size_t length = 0;
        // With a null output buffer, EVP_DigestSign signs nothing and reports the largest size the
        // signature can take.
        if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_) != 1 ||
            EVP_DigestSign(ctx.get(), nullptr, &length, message.data(), message.size()) != 1)
            throw std::runtime_error("sign failed");
        Bytes der(length);
        if (EVP_DigestSign(ctx.get(), der.data(), &length, message.data(), message.size()) != 1)
            throw std::runtime_error("sign failed");
        // The second call sets length to the bytes really written, which can be fewer than the
        // buffer holds. Left uncut, the spare zeros would be trailing data after the DER.
        der.resize(length);
        return der;
    }

private:
    EVP_PKEY* key_;
};

Bytes derToRaw(const Bytes& der) {
    // d2i_ECDSA_SIG moves the pointer it is given past what it parsed, so it gets a separate
    // variable.
    const std::uint8_t* in = der.data();
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &in, static_cast<long>(der.size()));
    if (!sig)
        throw std::runtime_error("bad DER");
    Bytes raw(64);
    // BN_bn2binpad pads with zeros on the left, so a value of 1 becomes 31 zero bytes and 01.
    // Without the fixed width, s would not start at byte 32.
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), raw.data(), 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), raw.data() + 32, 32);
    // Frees r and s as well, since the get0 calls just lend them, so both must be copied out
    // first.
    ECDSA_SIG_free(sig);
    return raw;
}

struct DerCase {
    const char* name;
    // r and s are 64 hex digits each, leading zeros included, so that joined they give the 64 raw
    // bytes.
    std::string r;
    std::string s;
    std::string der;
};

std::string repeat(const char* hexByte, int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += hexByte;
    return text;
}

// X9.62: INTEGERs are minimal and positive, so leading zero bytes go and a set top bit gets a 0x00.
const DerCase derCases[] = {
    {"bothFullLength", "7f" + repeat("ff", 31), "01" + repeat("ee", 31),
     "3044"
     "0220"
     "7f" +
         repeat("ff", 31) +
         "0220"
         "01" +
         repeat("ee", 31)},
    {"topBitSetGetsZero", "80" + repeat("11", 31), "ff" + repeat("22", 31),
     "3046"
     "022100"
     "80" +
         repeat("11", 31) +
         "022100"
         "ff" +
         repeat("22", 31)},
    {"leadingZerosDropped", repeat("00", 31) + "01",
     "0000"
     "7f" +
         repeat("33", 29),
     "3023"
     "020101"
     "021e"
     "7f" +
         repeat("33", 29)},
};

class RawToDer : public testing::TestWithParam<DerCase> {};

// The second byte of the expected DER counts what follows. Two full integers take 2 + 32 bytes
// each, 68 or 0x44; a zero byte before both makes 70 or 0x46; the short row has 3 + 32, which is
// 35 or 0x23.
TEST_P(RawToDer, EncodesMinimalIntegers) {
    const auto& c = GetParam();
    Bytes raw = fromHex(c.r);
    const Bytes s = fromHex(c.s);
    raw.insert(raw.end(), s.begin(), s.end());
    // Guards the table itself: a row with a wrong repeat count stops here and is not blamed on the
    // conversion.
    ASSERT_EQ(raw.size(), 64u);
    EXPECT_EQ(toHex(ecdsaP256RawToDer(raw)), c.der);
}

INSTANTIATE_TEST_SUITE_P(X962, RawToDer, testing::ValuesIn(derCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(RawToDer, RefusesAnythingButSixtyFourBytes) {
    EXPECT_THROW(ecdsaP256RawToDer(Bytes(63)), CryptoError);
    EXPECT_THROW(ecdsaP256RawToDer(Bytes(65)), CryptoError);
    EXPECT_THROW(ecdsaP256RawToDer(Bytes{}), CryptoError);
}

TEST(EcdsaP256Verify, AcceptsOpenSslSignaturesAndTheirRawRoundTrip) {
    const OpenSslP256Key key;
    const Bytes point = key.publicPoint();
    ASSERT_EQ(point.size(), p256PublicPointSize);
    ASSERT_EQ(point[0], 0x04);
    const Bytes message = bytesOf("approve|opaque-ref|digest|1700000000|nonce");
    // ECDSA signatures of one message differ from run to run, so repeating gives r and s a chance
    // to need the extra zero byte in some rounds and not in others.
    for (int i = 0; i < 20; ++i) {
        const Bytes der = key.signDer(message);
        ASSERT_TRUE(ecdsaP256Verify(point, message, der));
        // What a token returns as r || s comes back to the very same DER.
        ASSERT_EQ(ecdsaP256RawToDer(derToRaw(der)), der);
    }
}

TEST(EcdsaP256Verify, RejectsAlteredOrMalformedInput) {
    const OpenSslP256Key key;
    const OpenSslP256Key other;
    const Bytes point = key.publicPoint();
    const Bytes message = bytesOf("inspect|opaque||1700000000|nonce");
    const Bytes der = key.signDer(message);

    // Differs from the signed message in one digit of the number.
    EXPECT_FALSE(ecdsaP256Verify(point, bytesOf("inspect|opaque||1700000001|nonce"), der));
    EXPECT_FALSE(ecdsaP256Verify(other.publicPoint(), message, der));
    Bytes altered = der;
    // The last byte belongs to the value of s, so the DER still parses and the signature check
    // itself has to fail.
    altered.back() ^= 0x01;
    EXPECT_FALSE(ecdsaP256Verify(point, message, altered));
    EXPECT_FALSE(ecdsaP256Verify(point, message, derToRaw(der))); // raw r || s is not DER
    EXPECT_FALSE(ecdsaP256Verify(point, message, {}));
    Bytes trailing = der;
    // The DER's own length does not cover this byte, so a parser that ignored leftovers would
    // accept the signature.
    trailing.push_back(0x00);
    EXPECT_FALSE(ecdsaP256Verify(point, message, trailing));

    Bytes badPoint = point;
    // 0x02 announces a compressed point, which has 33 bytes, so the prefix contradicts the 65-byte
    // length.
    badPoint[0] = 0x02;
    EXPECT_FALSE(ecdsaP256Verify(badPoint, message, der));
    EXPECT_FALSE(ecdsaP256Verify(Bytes(point.begin(), point.end() - 1), message, der));
    Bytes offCurve = point;
    // Changes the lowest bit of Y while X stays, so the length and prefix are still right but the
    // pair no longer fits the curve equation.
    offCurve[64] ^= 0x01;
    EXPECT_FALSE(ecdsaP256Verify(offCurve, message, der));
}

} // namespace
} // namespace kestrivane::crypto
