/*
 * Checks link reading in layers: percent-decoding, the query parameter map, the link reader built
 * on such rules, and at the end what the store does when handed a link. The first three are plain
 * calls compared with tables, plus a run of randomly altered links. The store tests use a keychain
 * and settings held in memory and an HTTP client that counts and fails each post, so an attempt to
 * send shows up as a number. There, handle() is called inside runStartedFlow: a check in the
 * callback sees the state before the started flow runs, one after it sees the outcome.
 */
#include "broker/BrokerAuthenticationStore.h"
#include "broker/BrokerLinks.h"
#include "FlowRunner.h"
#include "platform/attestation/ScriptedAttestationService.h"
#include "platform/deviceinfo/DeviceInfo.h"
#include "platform/hardwarekeys/UnavailableHardwareKeyStore.h"
#include "platform/http/HttpClient.h"
#include "platform/keychain/memory/MemoryKeychain.h"
#include "platform/random/OpenSslRandom.h"
#include "platform/settings/MemorySettings.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <memory>

using namespace kestrivane;
using namespace kestrivane::broker;

namespace {

// Percent-decoding as links use it (RFC 3986): "+" is an ordinary character.
struct DecodingCase {
    // Becomes the last part of the test's name, so it must be unique within its table and hold
    // only letters and digits, or GoogleTest rejects the suite.
    const char* name;
    std::string text;
    // Empty optional: the text is refused as a whole. This differs from an empty string, which is
    // what the empty text rightly decodes to.
    std::optional<std::string> decoded;
};

class PercentDecodingTest : public testing::TestWithParam<DecodingCase> {};

TEST_P(PercentDecodingTest, DecodesAsTheTableSays) {
    EXPECT_EQ(percentDecoded(GetParam().text), GetParam().decoded);
}

// The last three rows are well-formed escapes whose bytes are not valid UTF-8: FF never occurs in
// it, C0 AF is a two-byte spelling of "/", and ED A0 80 encodes the surrogate U+D800. Accepting
// the second would let one character be written in two ways.
INSTANTIATE_TEST_SUITE_P(
    Cases, PercentDecodingTest,
    testing::Values(DecodingCase{"Plain", "abc", "abc"}, DecodingCase{"Empty", "", ""},
                    DecodingCase{"PlusStaysPlus", "a+b", "a+b"}, DecodingCase{"EscapedPlus", "a%2Bb", "a+b"},
                    DecodingCase{"EscapedSpace", "a%20b", "a b"},
                    DecodingCase{"EscapedUrl", "https%3A%2F%2Fbroker.example%2Fbase", "https://broker.example/base"},
                    DecodingCase{"LowerCaseHex", "%c3%a9", "\xC3\xA9"},
                    DecodingCase{"EscapedPercent", "100%25", "100%"},
                    DecodingCase{"TruncatedEscape", "abc%2", std::nullopt},
                    DecodingCase{"LoneEscape", "%", std::nullopt},
                    DecodingCase{"NotHex", "%zz", std::nullopt},
                    DecodingCase{"NotUtf8", "%FF", std::nullopt},
                    DecodingCase{"OverlongUtf8", "%C0%AF", std::nullopt},
                    DecodingCase{"Surrogate", "%ED%A0%80", std::nullopt}),
    [](const auto& row) { return std::string(row.param.name); });

// The link parameter map.
struct QueryCase {
    const char* name;
    std::string query;
    // Names that occur once with "=", and their decoded values. A name missing here is expected to
    // have no value.
    std::map<std::string, std::string> values;
    // Names that occur more than once and so must yield no value, whatever the values were.
    std::vector<std::string> repeated;
};

class LinkParametersTest : public testing::TestWithParam<QueryCase> {};

TEST_P(LinkParametersTest, HoldsExactlyTheUniqueItemsWithAValue) {
    const LinkParameters parameters = LinkParameters::fromQuery(GetParam().query);
    for (const auto& [name, value] : GetParam().values)
        EXPECT_EQ(parameters.value(name), value) << name;
    for (const auto& name : GetParam().repeated) {
        // Both checks are needed: a missing value alone would look the same for a repeated name as
        // for one that never occurred.
        EXPECT_TRUE(parameters.repeated(name)) << name;
        EXPECT_EQ(parameters.value(name), std::nullopt) << name;
    }
    // Probes names the row does not promise. The empty name catches a reader that turns the empty
    // items of "&&a=1&" into an entry, and "token" catches one that keeps an item without "=".
    for (const std::string absent : {"x", "server_url", "token", ""}) {
        if (!GetParam().values.contains(absent)) {
            EXPECT_EQ(parameters.value(absent), std::nullopt) << absent;
        }
    }
}

// Repeats are counted on decoded names among the items that have "=". In "token=1&%74oken=2" the
// escape %74 is "t", so both items name token and neither value counts; in "token&token=2" the
// first item is dropped before counting, so the value is "2". An item that cannot be decoded costs
// only itself: "token=%FF&a=1" still gives a.
INSTANTIATE_TEST_SUITE_P(
    Cases, LinkParametersTest,
    testing::Values(
        QueryCase{"Empty", "", {}, {}}, QueryCase{"TwoItems", "a=1&b=2", {{"a", "1"}, {"b", "2"}}, {}},
        QueryCase{"ItemWithoutEqualsIsLeftOut", "token&a=1", {{"a", "1"}}, {}},
        QueryCase{"EqualsWithNothingAfterIsEmpty", "token=", {{"token", ""}}, {}},
        QueryCase{"SplitAtTheFirstEquals", "token=a=b", {{"token", "a=b"}}, {}},
        QueryCase{"EmptyItemsIgnored", "&&a=1&", {{"a", "1"}}, {}},
        QueryCase{"NamesAreDecoded", "%74oken=t", {{"token", "t"}}, {}},
        QueryCase{"PlusKept", "token=a+b%2B", {{"token", "a+b+"}}, {}},
        QueryCase{"NamesAreCaseSensitive", "Token=1&token=2", {{"Token", "1"}, {"token", "2"}}, {}},
        QueryCase{"RepeatedNameHasNoValue", "token=1&a=x&token=2", {{"a", "x"}}, {"token"}},
        QueryCase{"RepeatedEvenWhenEqual", "token=1&token=1", {}, {"token"}},
        QueryCase{"RepeatedAfterDecoding", "token=1&%74oken=2", {}, {"token"}},
        QueryCase{"ItemWithoutEqualsDoesNotRepeat", "token&token=2", {{"token", "2"}}, {}},
        QueryCase{"UndecodableItemLeftOut", "token=%FF&a=1", {{"a", "1"}}, {}}),
    [](const auto& row) { return std::string(row.param.name); });

// The link reader, by the rows of its table.
struct LinkCase {
    const char* name;
    std::string url;
    BrokerLink expected;
};

class ReadBrokerLinkTest : public testing::TestWithParam<LinkCase> {};

TEST_P(ReadBrokerLinkTest, ReadsAsTheTableSays) { EXPECT_EQ(readBrokerLink(GetParam().url), GetParam().expected); }

// Complete and valid by itself, so a row that adds one thing to it tests that thing alone: with
// "&token=t2" appended, only the repeated token can cause the refusal.
const std::string enrolQuery = "?server_url=https%3A%2F%2Fbroker.example&token=tok&attestation_challenge=c-_1";
// The refusal tells how far the reader got: not a URI or another scheme, then an unknown kind in
// the host position, then a parameter of that kind that is missing or repeated.
const BrokerLink notOurs = LinkRefusal{notKestrivaneLinkMessage};
const BrokerLink unsupported = LinkRefusal{unsupportedLinkMessage};
const BrokerLink enrolmentIncomplete = LinkRefusal{incompleteEnrolmentLinkMessage};
const BrokerLink signInIncomplete = LinkRefusal{incompleteSignInLinkMessage};

// Where several things are wrong, the earlier stage decides: an otpauth link also has an unknown
// host, yet it is reported as not ours. Parameters must be present once but may be empty, so
// "server_url=" is handed on while "server_url" without "=" is incomplete. An empty second
// "challenge=" still counts as a repeat, whereas repeating token in a sign-in link is harmless
// because that kind does not use it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadBrokerLinkTest,
    testing::Values(
        LinkCase{"SignInWithEncodedAddress",
                 "kestrivaneauth://workspace-login?server_url=https%3A%2F%2Fbroker.example%3A8443%2Fb&challenge=abc",
                 SignInLink{"https://broker.example:8443/b", "abc"}},
        LinkCase{"EnrolmentLink", "kestrivaneauth://device-enrolment" + enrolQuery,
                 EnrolmentLink{"https://broker.example", "tok", "c-_1"}},
        LinkCase{"AnyOrderExtrasPathUserPortAndFragmentIgnored",
                 "kestrivaneauth://u:p@workspace-login:77/some/path?x=1&challenge=abc&server_url=s#frag",
                 SignInLink{"s", "abc"}},
        LinkCase{"EmptyAddressIsHandedOn", "kestrivaneauth://workspace-login?server_url=&challenge=abc",
                 SignInLink{"", "abc"}},
        LinkCase{"PlusIsHandedOnAsPlus", "kestrivaneauth://workspace-login?server_url=s&challenge=a+b%2B%20c",
                 SignInLink{"s", "a+b+ c"}},
        LinkCase{"ValuesAreNotTrimmed", "kestrivaneauth://workspace-login?server_url=%20s%20&challenge=%09",
                 SignInLink{" s ", "\t"}},
        LinkCase{"OtpauthIsNotOurs", "otpauth://totp/A?secret=JBSWY3DP", notOurs},
        LinkCase{"HttpsIsNotOurs", "https://workspace-login?server_url=s&challenge=c", notOurs},
        LinkCase{"SchemeComparedExactly", "KestrivaneAuth://workspace-login?server_url=s&challenge=c", notOurs},
        LinkCase{"NoSchemeAtAll", "workspace-login?server_url=s&challenge=c", notOurs},
        LinkCase{"Empty", "", notOurs},
        LinkCase{"NotAUri", "kestrivaneauth://workspace-login?challenge=a b", notOurs},
        LinkCase{"BadEscapeIsNotAUri", "kestrivaneauth://workspace-login?server_url=%zz&challenge=c", notOurs},
        LinkCase{"NoSlashesMeansNoHost", "kestrivaneauth:workspace-login?server_url=s&challenge=c", unsupported},
        LinkCase{"MisspeltKind", "kestrivaneauth://workspace-logon?server_url=s&challenge=c", unsupported},
        LinkCase{"KindComparedExactly", "kestrivaneauth://Device-Enrolment" + enrolQuery, unsupported},
        LinkCase{"SignInWithoutEqualsIsMissing", "kestrivaneauth://workspace-login?server_url&challenge=c",
                 signInIncomplete},
        LinkCase{"SignInWithoutChallenge", "kestrivaneauth://workspace-login?server_url=s", signInIncomplete},
        LinkCase{"SignInWithoutQuery", "kestrivaneauth://workspace-login", signInIncomplete},
        LinkCase{"SignInNamesAreCaseSensitive", "kestrivaneauth://workspace-login?Server_url=s&challenge=c",
                 signInIncomplete},
        LinkCase{"EnrolmentWithoutToken",
                 "kestrivaneauth://device-enrolment?server_url=s&attestation_challenge=c", enrolmentIncomplete},
        LinkCase{"EnrolmentWithoutChallenge", "kestrivaneauth://device-enrolment?server_url=s&token=t",
                 enrolmentIncomplete},
        LinkCase{"EnrolmentWithoutAddress", "kestrivaneauth://device-enrolment?token=t&attestation_challenge=c",
                 enrolmentIncomplete},
        LinkCase{"RepeatedTokenRefusesTheEnrolment", "kestrivaneauth://device-enrolment" + enrolQuery + "&token=t2",
                 enrolmentIncomplete},
        LinkCase{"RepeatedAddressRefusesTheSignIn",
                 "kestrivaneauth://workspace-login?server_url=a&challenge=c&server_url=b", signInIncomplete},
        LinkCase{"RepeatedChallengeRefusesTheSignIn",
                 "kestrivaneauth://workspace-login?server_url=a&challenge=c&challenge=", signInIncomplete},
        LinkCase{"RepeatingAnUnlistedNameDoesNotMatter",
                 "kestrivaneauth://workspace-login?token=1&token=2&server_url=a&challenge=c", SignInLink{"a", "c"}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ReadBrokerLinkTest, NeverThrowsOnOddInput) {
    using namespace std::string_literals;
    // The s suffix on the link with \0 keeps the zero byte and the text behind it; built from a
    // plain literal, the string would end at "server_url=a".
    for (const std::string& url : {std::string("kestrivaneauth://"), std::string("kestrivaneauth://?"),
                                  std::string("kestrivaneauth://device-enrolment?&&&==&=&%"),
                                  "kestrivaneauth://workspace-login?server_url=a\0b&challenge=c"s,
                                  std::string(10000, '%'), std::string("kestrivaneauth://[::1]?x")})
        EXPECT_NO_THROW(readBrokerLink(url)) << url;
}

// Links changed byte by byte from valid ones, by a fixed sequence: whatever comes out, reading
// ends in one of the three outcomes, and a refusal carries one of the four messages.
TEST(ReadBrokerLinkTest, MutatedLinksAlwaysEndInAnOutcome) {
    // One valid link of each kind, so that a few edits stay close to what the reader accepts and
    // reach its later stages, not just the scheme check.
    const std::vector<std::string> seeds = {
        "kestrivaneauth://device-enrolment?server_url=https%3A%2F%2Fb.example&token=t&attestation_challenge=c",
        "kestrivaneauth://workspace-login?server_url=https%3A%2F%2Fb.example%3A8443%2Fx&challenge=abc#f"};
    const std::set<std::string> messages = {notKestrivaneLinkMessage, unsupportedLinkMessage,
                                            incompleteEnrolmentLinkMessage, incompleteSignInLinkMessage};
    using namespace std::string_literals;
    // Mostly characters that have a meaning in a link, plus bytes that break UTF-8. The s suffix
    // is needed here too: without it the alphabet would stop before \x00 and lose its last three
    // bytes.
    const std::string alphabet = "%&=?#/:+ -_.~aZ09\x00\xff\xc3"s;
    // A fixed start value makes each run produce the same links, so a failure can be repeated. The
    // type must stay 32 bits wide and unsigned, as the generator relies on wrapping at 2^32.
    std::uint32_t state = 12345;
    const auto next = [&state] {
        state = state * 1103515245u + 12345u;
        // The low bits of such a generator repeat quickly, the lowest simply alternating, so eight
        // are dropped before callers take a remainder. The first call turns 12345 into 3554416254
        // and returns 13884438, which is even, so the first round edits the enrolment link.
        return (state >> 8) & 0xFFFFFF;
    };
    for (int round = 0; round < 20000; ++round) {
        std::string link = seeds[next() % seeds.size()];
        // One to four edits, each applied to the result of the one before.
        for (std::uint32_t edits = next() % 4 + 1; edits > 0; --edits) {
            // Ranges from 0 up to and including the length, so that an insertion can also append.
            // Erasing and overwriting have no byte at that last position and then leave the link
            // as it is, hence their bounds checks.
            const std::size_t at = next() % (link.size() + 1);
            switch (next() % 3) {
            case 0:
                link.insert(link.begin() + static_cast<std::ptrdiff_t>(at), alphabet[next() % alphabet.size()]);
                break;
            case 1:
                if (at < link.size())
                    link.erase(at, 1);
                break;
            default:
                if (at < link.size())
                    link[at] = alphabet[next() % alphabet.size()];
            }
        }
        const BrokerLink read = readBrokerLink(link);
        // A link that still reads as valid is a proper outcome too, for instance when an edit only
        // changed the token's text, so just refusals are looked at further.
        if (const auto* refusal = std::get_if<LinkRefusal>(&read)) {
            EXPECT_TRUE(messages.contains(refusal->message)) << link;
        }
    }
}

// An HTTP client that must never be reached: no link test may send anything.
class UnreachableHttpClient final : public platform::HttpClient {
public:
    QCoro::Task<platform::HttpResponse> post(std::string url, std::vector<platform::HttpHeader>, std::string,
                                             platform::HttpTimeouts) override {
        // Counted before the throw, so an attempt is visible even when the caller turns the
        // failure into an error message.
        ++posts;
        lastUrl = url;
        throw platform::HttpTransportError(platform::httpErrorDomain, 1, "No network in this test.");
        // Never reached, but the co_return makes this function a coroutine. Without it the
        // exception would leave post() itself instead of being delivered through the task when it
        // is awaited.
        co_return platform::HttpResponse{};
    }
    int posts = 0;
    std::string lastUrl;
};

class HandleTest : public testing::Test {
protected:
    platform::MemoryKeychain keychain;
    platform::MemorySettings settings;
    platform::UnavailableHardwareKeyStore hardware;
    UnreachableHttpClient http;
    platform::OpenSslRandom random;
    platform::ScriptedAttestationService attestation{false};
    platform::FixedDeviceInfo device{"desk", "Debian GNU/Linux 12 (bookworm)", "0.1.0"};
    // Must stay the last member: members are built in the order of declaration, and this
    // constructor takes all the others. It is also destroyed first, while they still exist.
    BrokerAuthenticationStore store{keychain, settings, hardware, http, random, attestation, device};
};

struct RefusalCase {
    const char* name;
    std::string url;
    // Spelled out in the table rather than taken from the message constants, so a change to the
    // wording a user sees fails here.
    const char* message;
};

// HandleTest is already a testing::Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class HandleRefusalTest : public HandleTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(HandleRefusalTest, WritesOnlyTheErrorAndStartsNothing) {
    store.setStatus("Earlier status.");
    // Connected after setStatus, so the signal for the earlier status is not counted.
    int statusChanges = 0, busyChanges = 0, challengeChanges = 0;
    QObject::connect(&store, &BrokerAuthenticationStore::statusChanged, [&] { ++statusChanges; });
    QObject::connect(&store, &BrokerAuthenticationStore::busyChanged, [&] { ++busyChanges; });
    QObject::connect(&store, &BrokerAuthenticationStore::challengeChanged, [&] { ++challengeChanges; });

    // Run as a flow although none is expected, so that one started by mistake could act before the
    // checks below.
    testsupport::runStartedFlow(store, [&] { store.handle(GetParam().url); });

    EXPECT_EQ(store.error(), QString(GetParam().message));
    EXPECT_EQ(store.status(), "Earlier status.");
    EXPECT_FALSE(store.busy());
    // The counts cannot be negative, so a zero sum means none of the signals fired. This also
    // catches a store that became busy and idle again, which busy() no longer shows.
    EXPECT_EQ(statusChanges + busyChanges + challengeChanges, 0);
    EXPECT_EQ(http.posts, 0);
    EXPECT_TRUE(settings.values().empty());
    EXPECT_EQ(keychain.itemCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, HandleRefusalTest,
    testing::Values(
        RefusalCase{"NotOurs", "otpauth://totp/A?secret=JBSWY3DP", "This is not a Kestrivane Authenticator link."},
        RefusalCase{"Unsupported", "kestrivaneauth://approve?x=1", "This Kestrivane link type is not supported."},
        RefusalCase{"EnrolmentIncomplete", "kestrivaneauth://device-enrolment?server_url=https%3A%2F%2Fb&token=t",
                    "The device enrolment link is incomplete."},
        RefusalCase{"EnrolmentTokenRepeated",
                    "kestrivaneauth://device-enrolment?server_url=https%3A%2F%2Fb&token=t&token=u&"
                    "attestation_challenge=c",
                    "The device enrolment link is incomplete."},
        RefusalCase{"SignInIncomplete", "kestrivaneauth://workspace-login?challenge=c",
                    "The sign-in link is incomplete."}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(HandleTest, StartsTheEnrolmentAfterReturningAndKeepsTheOldErrorUntilThen) {
    // A marker: as long as it can be read back, the enrolment has not touched the error.
    store.setError(QString("Earlier error."));
    // The address fails the broker rule, so the enrolment ends at its first step without a request.
    const std::string link = "kestrivaneauth://device-enrolment?server_url=http%3A%2F%2Fbroker.example"
                             "&token=t&attestation_challenge=c";
    testsupport::runStartedFlow(store, [&] {
        store.handle(link);
        EXPECT_EQ(store.error(), QString("Earlier error.")); // nothing runs before handle() returns
    });
    EXPECT_EQ(store.error(), QString("A valid HTTPS Kestrivane Broker address is required."));
    EXPECT_FALSE(store.busy());
    EXPECT_EQ(http.posts, 0);
}

TEST_F(HandleTest, StartsTheReviewAfterReturningWithTheDecodedValues) {
    // Not enrolled: the review refuses the link without a request, which shows that it ran.
    const std::string link =
        "kestrivaneauth://workspace-login?challenge=abc&server_url=https%3A%2F%2Fbroker.example%2F";
    testsupport::runStartedFlow(store, [&] {
        store.handle(link);
        // The store starts without an error, so one seen here would mean that the review ran
        // inside handle().
        EXPECT_FALSE(store.error());
    });
    EXPECT_EQ(store.error(), QString("The QR code does not match the enrolled Kestrivane Broker."));
    EXPECT_EQ(http.posts, 0);
}

TEST_F(HandleTest, AValidLinkAfterARefusedOneLeavesTheRefusalUntilTheFlowEnds) {
    // Called without runStartedFlow because a refusal is written before handle() returns and
    // leaves no flow to wait for.
    store.handle("kestrivaneauth://nope");
    EXPECT_EQ(store.error(), QString("This Kestrivane link type is not supported."));
    // Written straight into the settings to stand for an earlier enrolment. The address equals the
    // decoded server_url of the link below, so the review gets past the broker comparison that
    // ends the previous test.
    settings.setString(baseURLSetting, "https://broker.example");
    settings.setString(tenantIdSetting, "t");
    settings.setString(deviceIdSetting, "d");
    // Enrolled with this broker, but no key to sign with: the review fails before sending.
    testsupport::runStartedFlow(store, [&] {
        store.handle("kestrivaneauth://workspace-login?server_url=https%3A%2F%2Fbroker.example&challenge=abc");
        EXPECT_EQ(store.error(), QString("This Kestrivane link type is not supported."));
    });
    // Which error follows is left open. This check alone would also pass if the error had merely
    // been cleared, so the next one requires that there is one.
    EXPECT_NE(store.error(), QString("This Kestrivane link type is not supported."));
    EXPECT_TRUE(store.error());
    EXPECT_FALSE(store.busy());
    EXPECT_EQ(http.posts, 0);
}

} // namespace
