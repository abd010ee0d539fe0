/*
 * Checks Ed25519 key derivation, signing and verification against published vectors, then with
 * generated keys and with damaged input. Private keys travel as SecureBytes, public keys and
 * signatures as Bytes. A private key of the wrong size makes derivation and signing throw
 * CryptoError, while verification answers false for a malformed public key or signature.
 */
#include "TestBytes.h"
#include "platform/crypto/CryptoError.h"
#include "platform/crypto/Ed25519.h"

#include <gtest/gtest.h>

namespace kestrivane::crypto {
namespace {

using test::fromHex;
using test::toHex;

// The fields after the name are hex: 32 bytes for either key and 64 for the signature. An empty
// message is a valid message of zero bytes.
struct Rfc8032Case {
    const char* name;
    const char* secret;
    const char* publicKey;
    const char* message;
    const char* signature;
};

// RFC 8032 section 7.1, tests 1 to 3.
const Rfc8032Case rfc8032Cases[] = {
    {"test1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f"
     "0595bbe2"
     "4655141438e7a100b"},
    {"test2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2ea"
     "eb4302ae"
     "eb00d291612bb0c00"},
    {"test3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e"
     "9716ed28"
     "dc027beceea1ec40a"},
};

// Keeps the length the hex gives, so a mistyped row reaches the key functions with a wrong size
// and is not padded.
SecureBytes secretOf(const char* hex) {
    const Bytes bytes = fromHex(hex);
    return SecureBytes(bytes.data(), bytes.size());
}

class Ed25519Vectors : public testing::TestWithParam<Rfc8032Case> {};

TEST_P(Ed25519Vectors, DerivesSignsAndVerifies) {
    const auto& c = GetParam();
    const SecureBytes secret = secretOf(c.secret);
    const Bytes message = fromHex(c.message);
    EXPECT_EQ(toHex(ed25519PublicKey(secret)), c.publicKey);
    const Bytes signature = ed25519Sign(secret, message);
    // Ed25519 signing is deterministic, so the signature can be compared exactly, which ECDSA with
    // its random nonce does not allow.
    EXPECT_EQ(toHex(signature), c.signature);
    // Uses the public key from the table, so this check does not depend on the derivation above.
    EXPECT_TRUE(ed25519Verify(fromHex(c.publicKey), message, signature));
}

INSTANTIATE_TEST_SUITE_P(Rfc8032, Ed25519Vectors, testing::ValuesIn(rfc8032Cases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(Ed25519, GeneratedKeysAreFreshAndWork) {
    const SecureBytes first = generateEd25519PrivateKey();
    const SecureBytes second = generateEd25519PrivateKey();
    ASSERT_EQ(first.size(), ed25519PrivateKeySize);
    // Two independent 32-byte keys matching by chance is too unlikely to matter, so equality would
    // mean a generator that repeats itself.
    EXPECT_FALSE(first == second);
    const Bytes message = test::bytesOf("inspect|opaque||1700000000|nonce");
    const Bytes publicKey = ed25519PublicKey(first);
    EXPECT_EQ(publicKey.size(), ed25519PublicKeySize);
    EXPECT_TRUE(ed25519Verify(publicKey, message, ed25519Sign(first, message)));
    // The same signature under the other key shows that the success above depends on the matching
    // key.
    EXPECT_FALSE(ed25519Verify(ed25519PublicKey(second), message, ed25519Sign(first, message)));
}

TEST(Ed25519, KeysThatAreNot32BytesAreRefused) {
    // 31 and 33 sit on either side of the valid size. 64 is the length of the private key joined
    // with the public key, a form some libraries use, and it is refused here too.
    for (const std::size_t size : {0u, 31u, 33u, 64u}) {
        const SecureBytes key(size);
        EXPECT_THROW(ed25519Sign(key, test::bytesOf("x")), CryptoError) << size;
        EXPECT_THROW(ed25519PublicKey(key), CryptoError) << size;
    }
}

TEST(Ed25519, VerifyRejectsAlteredOrMalformedInput) {
    // The second vector has the one-byte message 72, which the test can swap for 73 without
    // changing its length.
    const auto& c = rfc8032Cases[1];
    const Bytes publicKey = fromHex(c.publicKey);
    const Bytes message = fromHex(c.message);
    const Bytes signature = fromHex(c.signature);

    Bytes altered = signature;
    // Byte 10 lies in the first 32 bytes, the R half, so the S half stays valid.
    altered[10] ^= 0x01;
    EXPECT_FALSE(ed25519Verify(publicKey, message, altered));
    EXPECT_FALSE(ed25519Verify(publicKey, fromHex("73"), signature));
    EXPECT_FALSE(ed25519Verify(publicKey, message, Bytes(signature.begin(), signature.end() - 1)));
    EXPECT_FALSE(ed25519Verify(Bytes(publicKey.begin(), publicKey.end() - 1), message, signature));
    EXPECT_FALSE(ed25519Verify({}, message, signature));
}

} // namespace
} // namespace kestrivane::crypto
