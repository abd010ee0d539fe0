/*
 * Compares sha256 with published digests for an empty message, a short one, one that needs a
 * second block and one of a million bytes. Text goes through bytesOf into the hash, and the result
 * is compared as lowercase hex.
 */
#include "TestBytes.h"
#include "platform/crypto/Hash.h"

#include <gtest/gtest.h>

namespace kestrivane::crypto {
namespace {

struct DigestCase {
    const char* name;
    std::string message;
    const char* digest;
};

// FIPS 180-2 appendix B and the digest of empty input.
const DigestCase digestCases[] = {
    {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"twoBlocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"millionA", std::string(1000000, 'a'),
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

class Sha256 : public testing::TestWithParam<DigestCase> {};

// The "twoBlocks" message has 56 bytes; with the 0x80 marker and the 8-byte length that makes 65,
// one more than a block holds.
TEST_P(Sha256, MatchesPublishedDigest) {
    const auto& c = GetParam();
    EXPECT_EQ(test::toHex(sha256(test::bytesOf(c.message))), c.digest);
}

INSTANTIATE_TEST_SUITE_P(Fips180, Sha256, testing::ValuesIn(digestCases),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace kestrivane::crypto
