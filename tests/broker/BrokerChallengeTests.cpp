/*
 * Checks how the broker's sign-in challenge is decoded from JSON, encoded back and refused when
 * malformed. The tests of JSON records start from the same complete record, built anew for each
 * use, so no test depends on another. The two tables edit that record through a function in each
 * row: accepted rows then inspect the decoded challenge, refused rows look for the failing member
 * in the error's description. Text that cannot be parsed at all is tested last, through decode()
 * rather than fromJson().
 */
#include "broker/BrokerChallenge.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>

using kestrivane::broker::BrokerChallenge;
using kestrivane::broker::BrokerChallengeDecodingError;
using kestrivane::broker::Json;

namespace {

// Parses a new object on each call, so a row can edit its copy freely. Both tables rely on details
// here: the digits 1767225600 are searched for in the dumped text, and the two scopes fix the
// index that a third one gets.
Json completeChallenge() {
    return Json::parse(R"({
        "challenge_id": "ch-1",
        "subject": {"tenant_id": "t-1", "company_id": "c-1", "account_id": "a-1", "user_id": "u-1"},
        "context": {"client_device": "Firefox on Linux", "workspace_id": "w-1", "workspace_label": "Finance",
                    "origin": "https://portal.example", "ip": "203.0.113.7", "location": "Lyon, FR",
                    "requested_scopes": ["mail.read", "files.write"]},
        "expires_unix": 1767225600,
        "display_digest": "D1G3ST"
    })");
}

TEST(BrokerChallengeTest, DecodesEveryFieldOfACompleteReply) {
    const BrokerChallenge challenge = BrokerChallenge::fromJson(completeChallenge());
    EXPECT_EQ(challenge.id, "ch-1");
    // The four ids are given by position and all differ, so two members swapped in decoding would
    // fail the comparison.
    EXPECT_EQ(challenge.subject, (BrokerChallenge::Subject{"t-1", "c-1", "a-1", "u-1"}));
    EXPECT_EQ(challenge.context.clientDevice, "Firefox on Linux");
    EXPECT_EQ(challenge.context.workspaceId, "w-1");
    EXPECT_EQ(challenge.context.workspaceLabel, "Finance");
    EXPECT_EQ(challenge.context.origin, "https://portal.example");
    EXPECT_EQ(challenge.context.ip, "203.0.113.7");
    EXPECT_EQ(challenge.context.location, "Lyon, FR");
    EXPECT_EQ(challenge.context.requestedScopes, (std::vector<std::string>{"mail.read", "files.write"}));
    EXPECT_EQ(challenge.expiresUnix, 1767225600u);
    EXPECT_EQ(challenge.displayDigest, "D1G3ST");
}

TEST(BrokerChallengeTest, EncodesToTheFormItDecodesFrom) {
    const BrokerChallenge challenge = BrokerChallenge::fromJson(completeChallenge());
    // The first check compares JSON objects, the second goes through text, so both pairs,
    // fromJson() with toJson() and encode() with decode(), are shown to lose nothing.
    EXPECT_EQ(challenge.toJson(), completeChallenge());
    EXPECT_EQ(BrokerChallenge::decode(challenge.encode()), challenge);
}

TEST(BrokerChallengeTest, KeysAreTheSnakeCaseNamesInDeclarationOrder) {
    using C = BrokerChallenge::CodingKeys;
    using S = BrokerChallenge::Subject::CodingKeys;
    using X = BrokerChallenge::Context::CodingKeys;
    EXPECT_EQ(BrokerChallenge::key(C::id), "challenge_id");
    EXPECT_EQ(BrokerChallenge::key(C::expiresUnix), "expires_unix");
    EXPECT_EQ(BrokerChallenge::key(C::displayDigest), "display_digest");
    EXPECT_EQ(BrokerChallenge::Subject::key(S::tenantId), "tenant_id");
    EXPECT_EQ(BrokerChallenge::Subject::key(S::userId), "user_id");
    EXPECT_EQ(BrokerChallenge::Context::key(X::clientDevice), "client_device");
    EXPECT_EQ(BrokerChallenge::Context::key(X::requestedScopes), "requested_scopes");
    const Json source = completeChallenge();
    const Json written = BrokerChallenge::fromJson(source).toJson();
    // The expected order is taken from the source record itself rather than listed again. Only the
    // outer keys are walked here, "challenge_id" through "display_digest".
    std::vector<std::string> order;
    for (const auto& [key, value] : source.items())
        order.push_back(key);
    std::vector<std::string> encoded;
    for (const auto& [key, value] : written.items())
        encoded.push_back(key);
    EXPECT_EQ(encoded, order);
}

// One edit of the complete record that must still decode, with the check to run on the result.
struct AcceptedCase {
    const char* name;
    std::function<void(Json&)> change;
    std::function<void(const BrokerChallenge&)> check;
};

class BrokerChallengeAcceptsTest : public testing::TestWithParam<AcceptedCase> {};

TEST_P(BrokerChallengeAcceptsTest, Decodes) {
    Json json = completeChallenge();
    GetParam().change(json);
    // Declared outside the assertion because the macro runs its statement in a block of its own.
    // ASSERT ends the test on a throw, so check() never sees a challenge that was not decoded.
    BrokerChallenge challenge;
    ASSERT_NO_THROW(challenge = BrokerChallenge::fromJson(json));
    GetParam().check(challenge);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokerChallengeAcceptsTest,
    testing::Values(
        AcceptedCase{"EmptyTextsAndNoScopes",
                     [](Json& j) {
                         // An empty text is a value, unlike a missing or null member, which the
                         // refused rows cover.
                         j["challenge_id"] = "";
                         j["display_digest"] = "";
                         for (auto& [k, v] : j["subject"].items())
                             v = "";
                         for (auto& [k, v] : j["context"].items())
                             v = "";
                         // Must follow the loop, which has just set the scopes to "" as well; a
                         // text in place of the array would be refused.
                         j["context"]["requested_scopes"] = Json::array();
                     },
                     [](const BrokerChallenge& c) {
                         EXPECT_EQ(c.id, "");
                         EXPECT_EQ(c.subject.userId, "");
                         EXPECT_EQ(c.context.ip, "");
                         EXPECT_TRUE(c.context.requestedScopes.empty());
                     }},
        AcceptedCase{"ExtraKeysAtEveryLevelAreDropped",
                     [](Json& j) {
                         // The extra members have different types, a number, an array and a null,
                         // and none may cause a refusal. Comparing toJson() with the untouched
                         // record shows that they are not carried along.
                         j["extra"] = 1;
                         j["subject"]["nickname"] = Json::array({1, 2});
                         j["context"]["browser"] = nullptr;
                     },
                     [](const BrokerChallenge& c) { EXPECT_EQ(c.toJson(), completeChallenge()); }},
        AcceptedCase{"ExpiryZero", [](Json& j) { j["expires_unix"] = 0; },
                     [](const BrokerChallenge& c) { EXPECT_EQ(c.expiresUnix, 0u); }},
        AcceptedCase{"ExpiryLargestUnsigned64",
                     [](Json& j) {
                         // The number is swapped in the text, so that the parser meets the digits
                         // as the broker would send them. The second dump() yields the same text
                         // as the first, so the position found in it fits. The new value is 2^64 -
                         // 1, the largest that fits.
                         j = Json::parse(
                             j.dump().replace(j.dump().find("1767225600"), 10, "18446744073709551615"));
                     },
                     [](const BrokerChallenge& c) { EXPECT_EQ(c.expiresUnix, 18446744073709551615u); }},
        AcceptedCase{"ExpiryWrittenWithAWholeFraction", [](Json& j) { j["expires_unix"] = 1767225600.0; },
                     [](const BrokerChallenge& c) { EXPECT_EQ(c.expiresUnix, 1767225600u); }},
        AcceptedCase{
            "TextsWithUnicodeAndEscapes", [](Json& j) { j["context"]["location"] = "Zürich \"HQ\" | 東京"; },
            [](const BrokerChallenge& c) { EXPECT_EQ(c.context.location, "Zürich \"HQ\" | 東京"); }}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// One edit that must make decoding fail, with a piece of the description that proves it failed for
// the intended reason.
struct RefusedCase {
    const char* name;
    std::function<void(Json&)> change;
    const char* namedMember; // the description names the first failing member
};

class BrokerChallengeRefusesTest : public testing::TestWithParam<RefusedCase> {};

// Only the decoding error is caught; any other exception leaves the body and fails the test. The
// description must contain the row's text somewhere and begin with the fixed sentence, which
// rfind() at position 0 tests.
TEST_P(BrokerChallengeRefusesTest, FailsTheWholeRecordNamingTheMember) {
    Json json = completeChallenge();
    GetParam().change(json);
    try {
        BrokerChallenge::fromJson(json);
        FAIL() << "decoded";
    } catch (const BrokerChallengeDecodingError& error) {
        EXPECT_NE(error.description().find(GetParam().namedMember), std::string::npos) << error.description();
        EXPECT_EQ(error.description().rfind("The broker's sign-in challenge is not valid", 0), 0u);
    }
}

// Missing, null and wrongly typed members are told apart in the wording, and nested members are
// named by their path. Array elements carry an index from zero: the record has two scopes, so the
// number pushed after them is reported as "requested_scopes[2]".
INSTANTIATE_TEST_SUITE_P(
    Cases, BrokerChallengeRefusesTest,
    testing::Values(
        RefusedCase{"ContextWithoutIp", [](Json& j) { j["context"].erase("ip"); },
                    "\"context.ip\" is missing"},
        RefusedCase{"MissingChallengeId", [](Json& j) { j.erase("challenge_id"); },
                    "\"challenge_id\" is missing"},
        RefusedCase{"MissingDisplayDigest", [](Json& j) { j.erase("display_digest"); }, "\"display_digest\""},
        RefusedCase{"MissingSubjectUser", [](Json& j) { j["subject"].erase("user_id"); },
                    "\"subject.user_id\""},
        RefusedCase{"ExpiryAsString", [](Json& j) { j["expires_unix"] = "1767225600"; }, "\"expires_unix\""},
        RefusedCase{"ExpiryNegative", [](Json& j) { j["expires_unix"] = -1; }, "\"expires_unix\""},
        RefusedCase{"ExpiryWithFraction", [](Json& j) { j["expires_unix"] = 1767225600.5; },
                    "\"expires_unix\""},
        RefusedCase{"ExpiryBeyondUnsigned64",
                    [](Json& j) {
                        // 2^64, one more than the largest accepted expiry, so it must be refused
                        // rather than wrapped to 0 or rounded.
                        j = Json::parse(
                            j.dump().replace(j.dump().find("1767225600"), 10, "18446744073709551616"));
                    },
                    "\"expires_unix\""},
        RefusedCase{"ExpiryTrue", [](Json& j) { j["expires_unix"] = true; }, "\"expires_unix\""},
        RefusedCase{"NullText", [](Json& j) { j["subject"]["tenant_id"] = nullptr; },
                    "\"subject.tenant_id\" has no value"},
        RefusedCase{"NumberAsText", [](Json& j) { j["challenge_id"] = 7; },
                    "\"challenge_id\" is not a string"},
        RefusedCase{"ScopeThatIsANumber", [](Json& j) { j["context"]["requested_scopes"].push_back(3); },
                    "\"context.requested_scopes[2]\" is not a string"},
        RefusedCase{"ScopesAsText", [](Json& j) { j["context"]["requested_scopes"] = "mail.read"; },
                    "\"context.requested_scopes\" is not an array"},
        RefusedCase{"SubjectAsArray", [](Json& j) { j["subject"] = Json::array(); },
                    "\"subject\" is not an object"},
        RefusedCase{"ContextNull", [](Json& j) { j["context"] = nullptr; }, "\"context\" has no value"},
        RefusedCase{"WrappedInAnOuterObject",
                    [](Json& j) {
                        // The whole record becomes the value of a single key. Decoding does not
                        // look inside for it, so the first member it expects at the top is
                        // reported missing.
                        j = Json{{"challenge", j}};
                    },
                    "\"challenge_id\" is missing"},
        RefusedCase{"TopLevelArray", [](Json& j) { j = Json::array({j}); }, "not a JSON object"},
        // The first failure in reading order is the one reported.
        RefusedCase{"FirstFailureWins",
                    [](Json& j) {
                        // Two members are gone, and the one erased first is not the one reported:
                        // "subject" is read before "display_digest", so "subject.company_id" wins.
                        j.erase("display_digest");
                        j["subject"].erase("company_id");
                    },
                    "\"subject.company_id\""}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(BrokerChallengeTest, TextThatIsNotJsonFailsWithADescription) {
    // In turn an empty text, an object left open, bare words and a comma before the closing brace.
    for (const char* text : {"", "{", "not json", "{\"challenge_id\": \"x\",}"}) {
        try {
            BrokerChallenge::decode(text);
            // Unlike FAIL(), this records the failure without leaving the test, so the remaining
            // texts are still tried.
            ADD_FAILURE() << "decoded " << text;
        } catch (const BrokerChallengeDecodingError& error) {
            // Compared in full, since the sentence is the same for every unparsable text and names
            // no member.
            EXPECT_EQ(error.description(), "The broker's sign-in challenge is not valid JSON.");
        }
    }
}

} // namespace
