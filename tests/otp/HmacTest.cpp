// HMAC is composed here from plain digests, so it is checked against the published HMAC vectors
// of RFC 2202 (SHA-1) and RFC 4231 (SHA-256, SHA-512), including keys longer than a block.
#include "otp/Hmac.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using kestrivane::otp::AuthToken;
namespace detail = kestrivane::otp::detail;

namespace {

// Copies the characters as raw bytes without a terminator. A literal converted to string_view ends
// at its first NUL, so a message with an embedded NUL could not be written this way.
std::vector<std::uint8_t> bytes(std::string_view text) {
    // A character iterator does not convert to uint8_t, so the braces select the iterator-range
    // constructor and not a two-element list.
    return {text.begin(), text.end()};
}
std::vector<std::uint8_t> repeated(std::uint8_t byte, std::size_t count) {
    // Parentheses matter: they select the count-and-value constructor, while braces would try to
    // build a list of two elements.
    return std::vector<std::uint8_t>(count, byte);
}
// Gives the bytes 1, 2, 3 and so on; counting(25) runs from 0x01 to 0x19. The cast would wrap to 0
// at the 256th byte.
std::vector<std::uint8_t> counting(std::size_t count) {
    std::vector<std::uint8_t> out(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = static_cast<std::uint8_t>(i + 1);
    return out;
}

// Writes two lower-case digits for each byte, high half first, so 0x0b becomes 0b. The fixed width
// lets a prefix of the text stand for a prefix of the bytes, which the truncated vectors need.
std::string hex(std::span<const std::uint8_t> data) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : data) {
        out += digits[b >> 4];
        out += digits[b & 0x0f];
    }
    return out;
}

// One row of the table. name becomes the last part of the test's name, so it has to be unique in
// the table and use only letters, digits and underscores.
struct HmacVector {
    const char* name;
    AuthToken::Algorithm algorithm;
    std::vector<std::uint8_t> key;
    std::vector<std::uint8_t> message;
    std::string mac; // hexadecimal; RFC 4231 test case 5 lists only the first 128 bits
};

// Both long strings must be defined above vectors: objects in one source file are initialized in
// order of definition, and the table copies their characters while it is built.
const std::string longKeyMessage = "Test Using Larger Than Block-Size Key - Hash Key First";
const std::string rfc4231LongData =
    "This is a test using a larger than block-size key and a larger than block-size data. "
    "The key needs to be hashed before being used by the HMAC algorithm.";

// The 80-byte keys exceed the 64-byte block of SHA-1, and the 131-byte keys exceed both the
// 64-byte block of SHA-256 and the 128-byte block of SHA-512, so these rows need the key to be
// hashed first. The shorter keys only need padding.
const std::vector<HmacVector> vectors = {
    // RFC 2202 section 3
    {"rfc2202_1", AuthToken::Algorithm::sha1, repeated(0x0b, 20), bytes("Hi There"),
     "b617318655057264e28bc0b6fb378c8ef146be00"},
    {"rfc2202_2", AuthToken::Algorithm::sha1, bytes("Jefe"), bytes("what do ya want for nothing?"),
     "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
    {"rfc2202_3", AuthToken::Algorithm::sha1, repeated(0xaa, 20), repeated(0xdd, 50),
     "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
    {"rfc2202_4", AuthToken::Algorithm::sha1, counting(25), repeated(0xcd, 50),
     "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
    {"rfc2202_5", AuthToken::Algorithm::sha1, repeated(0x0c, 20), bytes("Test With Truncation"),
     "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
    {"rfc2202_6", AuthToken::Algorithm::sha1, repeated(0xaa, 80), bytes(longKeyMessage),
     "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
    {"rfc2202_7", AuthToken::Algorithm::sha1, repeated(0xaa, 80),
     bytes("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
     "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    // RFC 4231 section 4
    {"rfc4231_1_sha256", AuthToken::Algorithm::sha256, repeated(0x0b, 20), bytes("Hi There"),
     "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
    {"rfc4231_1_sha512", AuthToken::Algorithm::sha512, repeated(0x0b, 20), bytes("Hi There"),
     "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914"
     "eeb61f1702e696c203a126854"},
    {"rfc4231_2_sha256", AuthToken::Algorithm::sha256, bytes("Jefe"), bytes("what do ya want for nothing?"),
     "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
    {"rfc4231_2_sha512", AuthToken::Algorithm::sha512, bytes("Jefe"), bytes("what do ya want for nothing?"),
     "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a"
     "34d4a6b4b636e070a38bce737"},
    {"rfc4231_3_sha256", AuthToken::Algorithm::sha256, repeated(0xaa, 20), repeated(0xdd, 50),
     "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
    {"rfc4231_3_sha512", AuthToken::Algorithm::sha512, repeated(0xaa, 20), repeated(0xdd, 50),
     "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c806b485a47e67c807b946a33"
     "7bee8942674278859e13292fb"},
    {"rfc4231_4_sha256", AuthToken::Algorithm::sha256, counting(25), repeated(0xcd, 50),
     "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
    {"rfc4231_4_sha512", AuthToken::Algorithm::sha512, counting(25), repeated(0xcd, 50),
     "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3dba91ca5c11aa25eb4d679275cc5788063a5f1974"
     "1120c4f2de2adebeb10a298dd"},
    {"rfc4231_5_sha256", AuthToken::Algorithm::sha256, repeated(0x0c, 20), bytes("Test With Truncation"),
     "a3b6167473100ee06e0c796c2955552b"},
    {"rfc4231_5_sha512", AuthToken::Algorithm::sha512, repeated(0x0c, 20), bytes("Test With Truncation"),
     "415fad6271580a531d4179bc891d87a6"},
    {"rfc4231_6_sha256", AuthToken::Algorithm::sha256, repeated(0xaa, 131), bytes(longKeyMessage),
     "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    {"rfc4231_6_sha512", AuthToken::Algorithm::sha512, repeated(0xaa, 131), bytes(longKeyMessage),
     "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f7"
     "3f63f0aec8b915a985d786598"},
    {"rfc4231_7_sha256", AuthToken::Algorithm::sha256, repeated(0xaa, 131), bytes(rfc4231LongData),
     "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    {"rfc4231_7_sha512", AuthToken::Algorithm::sha512, repeated(0xaa, 131), bytes(rfc4231LongData),
     "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c3e4de15134676f"
     "b6de0446065c97440fa8c6a58"},
};

class HmacVectors : public ::testing::TestWithParam<HmacVector> {};

TEST_P(HmacVectors, MatchesPublishedMac) {
    const HmacVector& v = GetParam();
    // Sized for the largest MAC; hmac returns how many bytes it produced, and only that many are
    // read below.
    std::array<std::uint8_t, detail::maxMacSize> mac{};
    const std::size_t size = detail::hmac(v.algorithm, v.key, v.message, mac);
    // The size is checked on its own because the comparison below is cut to the length of the
    // expected text. In test case 5 that is 32 digits, or 16 bytes, so a wrong size could
    // otherwise pass unnoticed.
    const std::size_t expectedSize = v.algorithm == AuthToken::Algorithm::sha1     ? 20
                                     : v.algorithm == AuthToken::Algorithm::sha256 ? 32
                                                                                   : 64;
    EXPECT_EQ(size, expectedSize);
    EXPECT_EQ(hex(std::span(mac).first(size)).substr(0, v.mac.size()), v.mac);
}

INSTANTIATE_TEST_SUITE_P(Rfc2202AndRfc4231, HmacVectors, ::testing::ValuesIn(vectors),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(Hmac, EmptyKeyAndKeyOfExactlyOneBlock) {
    // Boundaries of the key padding: no key at all, and a key that needs neither padding nor
    // hashing. Reference values from RFC 2104's construction computed with another HMAC implementation.
    std::array<std::uint8_t, detail::maxMacSize> mac{};
    const auto size = detail::hmac(AuthToken::Algorithm::sha256, {}, {}, mac);
    EXPECT_EQ(hex(std::span(mac).first(size)),
              "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
    // 64 bytes fill a SHA-1 block exactly; one byte more would have to be hashed first.
    const auto block = repeated(0x61, 64);
    // mac still holds the 32 bytes of the SHA-256 result. Taking only the first size1 bytes, 20
    // for SHA-1, keeps the old tail out of the comparison.
    const auto size1 = detail::hmac(AuthToken::Algorithm::sha1, block, bytes("abc"), mac);
    EXPECT_EQ(hex(std::span(mac).first(size1)), "5e38c87c9cd9f6f82d5ce182869bf58605fb308c");
}

} // namespace
