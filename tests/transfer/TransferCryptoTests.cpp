// The key derivations and the cipher against their published vectors: RFC 7914 (scrypt),
// RFC 6070 and RFC 7914 section 11 (PBKDF2), and the AES-256-GCM test cases of
// McGrew and Viega's GCM paper (13 to 15).

#include "transfer/TransferCrypto.h"

#include <gtest/gtest.h>

namespace kestrivane::transfer::crypto {
namespace {

std::string hexOf(const SecureBytes& bytes) {
    return hexEncode(bytes.span());
}

// The result is dereferenced unchecked, so a literal passed here must have an even number of valid
// hex digits.
Bytes bytes(std::string_view hex) {
    return *hexDecode(hex);
}

// Both cases ask for 64 bytes, which is why each expected key has 128 hex digits. The comparison
// is between strings and hexEncode writes lower case, so a key added here has to be lower case
// too.
TEST(TransferCrypto, ScryptMatchesRfc7914) {
    struct Case {
        const char* password;
        const char* salt;
        std::uint64_t n;
        std::uint32_t r, p;
        const char* key;
    };
    const Case cases[] = {
        {"", "", 16, 1, 1,
         "77d6576238657b203b19ca42c18a0497f16b4844e3074ae8dfdffa3fede21442fcd0069ded0948f8326a753a0fc81f17e8d"
         "3e0fb2e0d"
         "3628cf35e20c38d18906"},
        {"password", "NaCl", 1024, 8, 16,
         "fdbabe1c9d3472007856e7190d01e9fe7c6ad7cbc8237830e77376634b3731622eaf30d92e22a3886ff109279d9830dac72"
         "7afb94a"
         "83ee6d8360cbdfa2cc0640"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password);
        EXPECT_EQ(hexOf(scrypt(bytesOf(c.password), bytesOf(c.salt), c.n, c.r, c.p, 64)), c.key);
    }
}

// The lengths exercise the way PBKDF2 joins its blocks. A SHA-1 block is 20 bytes, so length 20
// takes one block whole, while 25 takes a second block and keeps 5 bytes of it. A SHA-256 block is
// 32 bytes, so length 64 is two whole blocks.
TEST(TransferCrypto, Pbkdf2MatchesItsVectors) {
    struct Case {
        const char* password;
        const char* salt;
        std::uint64_t iterations;
        Digest digest;
        std::size_t length;
        const char* key;
    };
    const Case cases[] = {
        {"password", "salt", 1, Digest::sha1, 20, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {"password", "salt", 4096, Digest::sha1, 20, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, Digest::sha1, 25,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {"passwd", "salt", 1, Digest::sha256, 64,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc49ca9cccf179b645991664b39d77ef317c7"
         "1b845b1"
         "e30bd509112041d3a19783"},
        {"Password", "NaCl", 80000, Digest::sha256, 64,
         "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56a1d425a1225833549adb841b51c9b3176a2"
         "72bdebba1"
         "d078478f62b397f33c8d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iterations);
        EXPECT_EQ(hexOf(pbkdf2(bytesOf(c.password), bytesOf(c.salt), c.iterations, c.digest, c.length)),
                  c.key);
    }
}

TEST(TransferCrypto, AesGcmMatchesItsVectorsAndRefusesEveryChange) {
    const SecureBytes zeroKey(32);
    const Bytes zeroNonce(12);
    // Sealing nothing still makes a tag, so an empty ciphertext and its tag are checked
    // separately.
    const Sealed empty = aesGcmSeal(zeroKey, zeroNonce, {});
    EXPECT_EQ(hexEncode(empty.ciphertext), "");
    EXPECT_EQ(hexEncode(empty.tag), "530f8afbc74536b9a963b4f1c4cb738b"); // test case 13

    const Bytes block(16);
    const Sealed sealed = aesGcmSeal(zeroKey, zeroNonce, block);
    EXPECT_EQ(hexEncode(sealed.ciphertext), "cea7403d4d606b6e074ec5d3baf39d18"); // test case 14
    EXPECT_EQ(hexEncode(sealed.tag), "d0d1c8a799996bf0265b98b5d48ab919");

    // 64 hex digits make the 32 bytes of an AES-256 key. They pass through a plain Bytes because
    // SecureBytes is filled from a pointer and a length.
    const Bytes keyBytes = bytes("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
    const SecureBytes key(keyBytes.data(), keyBytes.size());
    const Bytes nonce = bytes("cafebabefacedbaddecaf888");
    // 128 hex digits, so 64 bytes or four whole AES blocks, which makes the counter advance within
    // one message.
    const Bytes plain =
        bytes("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449"
              "a6b525b16aedf5aa0de657ba637b391aafd255");
    const Sealed case15 = aesGcmSeal(key, nonce, plain);
    EXPECT_EQ(hexEncode(case15.ciphertext), "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
                                            "8cb08e48590dbb3da7b08b1056828838c5f61e6393"
                                            "ba7a0abcc9f662898015ad");
    EXPECT_EQ(hexEncode(case15.tag), "b094dac5d93471bdec1a502270e3cc6c");
    // The length alone is compared here: 64 bytes sealed, 64 bytes opened.
    EXPECT_EQ(aesGcmOpen(key, nonce, case15.ciphertext, case15.tag)->span().size(), plain.size());

    // Flips the lowest bit of one byte. The value is taken as a copy, so case15 and nonce stay
    // intact for the checks that follow; the index must lie inside the value.
    const auto changed = [](Bytes value, std::size_t at) {
        value[at] ^= 0x01;
        return value;
    };
    // Each check below alters one input and leaves the others right, so a refusal can be put down
    // to that input. The indexes reach the ends of the values: byte 0 of the ciphertext, byte 15
    // of the 16-byte tag and byte 11 of the 12-byte nonce.
    EXPECT_FALSE(aesGcmOpen(key, nonce, changed(case15.ciphertext, 0), case15.tag));
    EXPECT_FALSE(aesGcmOpen(key, nonce, case15.ciphertext, changed(case15.tag, 15)));
    EXPECT_FALSE(aesGcmOpen(key, changed(nonce, 11), case15.ciphertext, case15.tag));
    EXPECT_FALSE(aesGcmOpen(zeroKey, nonce, case15.ciphertext, case15.tag));
    // Dropping the last byte leaves 63 of 64. GCM takes the ciphertext's length into the tag, so
    // the full tag no longer fits.
    EXPECT_FALSE(
        aesGcmOpen(key, nonce, Bytes(case15.ciphertext.begin(), case15.ciphertext.end() - 1), case15.tag));
    // GCM as a standard also allows tags shorter than 16 bytes, so refusing the first 15 bytes of
    // a right tag is a rule of aesGcmOpen itself.
    EXPECT_FALSE(aesGcmOpen(key, nonce, case15.ciphertext, Bytes(case15.tag.begin(), case15.tag.end() - 1)));
}

// Either case is read, and lower case is written. The refused inputs are an odd digit count, a
// letter past f, a blank and a sign; lenient number parsers let some of these through.
TEST(TransferCrypto, HexIsReadStrictly) {
    EXPECT_EQ(hexEncode(*hexDecode("00Ff7a")), "00ff7a");
    for (const char* bad : {"0", "0g", "0 ", "-1"})
        EXPECT_FALSE(hexDecode(bad)) << bad;
    // Success with no bytes is a result of its own, distinct from the refusals above.
    EXPECT_TRUE(hexDecode("")->empty());
}

} // namespace
} // namespace kestrivane::transfer::crypto
