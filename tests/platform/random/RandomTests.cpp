/*
 * Draws bytes from two random sources through the same call: the OpenSSL one is checked for length
 * and for repeats, the scripted one for the order in which it answers. The scripted source uses up
 * its queue of byte strings and failures first, one entry per call, then counts upwards from 0.
 * Expected bytes therefore depend on how many calls came before.
 */
#include "platform/random/OpenSslRandom.h"
#include "platform/random/ScriptedRandom.h"

#include <gtest/gtest.h>
#include <set>
#include <stdexcept>

namespace kestrivane::platform {
namespace {

TEST(OpenSslRandom, GivesExactlyTheCountAskedFor) {
    OpenSslRandom random;
    for (const std::size_t count : {0u, 1u, 24u, 32u, 1000u})
        EXPECT_EQ(random.bytes(count).size(), count);
}

TEST(OpenSslRandom, NoncesDoNotRepeat) {
    OpenSslRandom random;
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i)
        EXPECT_TRUE(seen.insert(std::string(random.bytes(24).view())).second);
}

TEST(ScriptedRandom, FollowsItsScriptThenCounts) {
    ScriptedRandom random;
    random.willReturn({0xAA, 0xBB});
    random.willFail();
    random.willReturn({0x01});

    EXPECT_EQ(random.bytes(2), SecureBytes(std::string_view("\xAA\xBB")));
    try {
        random.bytes(2);
        FAIL() << "a scripted failure must throw";
    } catch (const RandomError& error) {
        EXPECT_EQ(error.domain(), randomErrorDomain);
        EXPECT_FALSE(error.description().empty());
    }
    EXPECT_EQ(random.bytes(1), SecureBytes(std::string_view("\x01")));

    // The counter runs on across calls: three bytes give 0, 1, 2 and the next two give 3, 4.
    const std::uint8_t counted[] = {0, 1, 2};
    EXPECT_EQ(random.bytes(3), SecureBytes(counted, 3));
    const std::uint8_t next[] = {3, 4};
    EXPECT_EQ(random.bytes(2), SecureBytes(next, 2));
    // The call that threw is counted too.
    EXPECT_EQ(random.calls(), 5u);
}

TEST(ScriptedRandom, FailsAlwaysWhenTold) {
    ScriptedRandom random;
    random.willReturn({0x01});
    random.failAlways();
    EXPECT_THROW(random.bytes(1), RandomError);
    EXPECT_THROW(random.bytes(24), RandomError);
    random.failAlways(false);
    // Checks the length alone, so this does not tell whether the queued byte or a counted one came
    // back.
    EXPECT_EQ(random.bytes(1).size(), 1u);
}

TEST(ScriptedRandom, ScriptOfTheWrongLengthIsATestMistake) {
    ScriptedRandom random;
    random.willReturn({0x01, 0x02});
    EXPECT_THROW(random.bytes(24), std::logic_error);
}

} // namespace
} // namespace kestrivane::platform
