/*
 * Drives the authentication store through its whole life: reading an enrolment from settings and
 * keys, reviewing a challenge, and approving or denying it. Keychain, settings, hardware keys,
 * HTTP and randomness are in-memory or scripted doubles and the fixture also owns the clock, so
 * requests can be predicted and their signatures checked. A typical test enrols, queues a reply,
 * runs inspect() or decide(), and then compares the store's state, the recorded signal order and
 * the sent requests. Replies must be queued before the flow that uses them, and decide() needs a
 * turn of the event loop before it does its work.
 */
#include "KnownTagsKeyStore.h"
#include "QtPrinters.h"
#include "ScriptedHttpClient.h"
#include "broker/BrokerAuthenticationStore.h"
#include "platform/crypto/Base64.h"
#include "platform/crypto/Ed25519.h"
#include "platform/keychain/memory/MemoryKeychain.h"
#include "platform/random/ScriptedRandom.h"
#include "platform/settings/MemorySettings.h"
#include "platform/settings/QSettingsStore.h"
#include "tasks/RunTask.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QVariantMap>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace kestrivane;
using namespace std::chrono_literals;
using broker::BrokerAuthenticationStore;
using broker::BrokerChallenge;
using broker::Json;
using testsupport::KnownTagsKeyStore;
using testsupport::ScriptedHttpClient;

namespace {

constexpr const char* enrolledBase = "https://broker.example";
// Held as a QString because store.error() is compared with it directly.
const QString mismatch = QString::fromUtf8(broker::brokerMismatchMessage);

// Builds a complete, valid challenge. The id and digest are parameters so that a test can tell
// which of several challenges is on display. The expiry, 1767229200, lies 3600 seconds after the
// fixture's starting clock of 1767225600.
Json challengeJson(const std::string& id = "ch-1", const std::string& digest = "DIGEST-1") {
    return Json{{"challenge_id", id},
                {"subject", {{"tenant_id", "t"}, {"company_id", "c"}, {"account_id", "a"}, {"user_id", "u"}}},
                {"context",
                 {{"client_device", "Firefox"},
                  {"workspace_id", "w"},
                  {"workspace_label", "Finance"},
                  {"origin", "https://portal.example"},
                  {"ip", "203.0.113.7"},
                  {"location", "Lyon"},
                  {"requested_scopes", Json::array({"mail.read"})}}},
                {"expires_unix", 1767229200},
                {"display_digest", digest}};
}

class BrokerStoreTest : public testing::Test {
protected:
    void SetUp() override {
        // Makes one slot per signal that appends a fixed name to changes. The pointer may be
        // captured as it is, since the names are string literals. The slots run during the
        // emission, so changes holds the exact order in which the signals fired.
        const auto record = [this](const char* name) { return [this, name] { changes.push_back(name); }; };
        QObject::connect(&store, &BrokerAuthenticationStore::challengeChanged, record("challenge"));
        QObject::connect(&store, &BrokerAuthenticationStore::statusChanged, record("status"));
        QObject::connect(&store, &BrokerAuthenticationStore::busyChanged, record("busy"));
        QObject::connect(&store, &BrokerAuthenticationStore::errorChanged, record("error"));
    }

    // Sets up a complete Ed25519 enrolment. A repeated call restores the settings it writes, which
    // tests rely on when they have removed one, and stores a new key together with its public
    // half, so verifies() matches requests signed after the latest call.
    void enrolLegacy(const std::string& base = "https://broker.example") {
        settings.setString(broker::baseURLSetting, base);
        settings.setString(broker::tenantIdSetting, "tenant-1");
        settings.setString(broker::deviceIdSetting, "ios-device-1");
        settings.setString(broker::keyAlgorithmSetting, broker::ed25519Algorithm);
        SecureBytes key = crypto::generateEd25519PrivateKey();
        legacyPublicKey = crypto::ed25519PublicKey(key);
        store.keys().savePrivateKey(key);
    }

    void inspect(const std::string& server, const std::string& opaque) {
        testsupport::runTask(store.inspect(server, opaque));
    }

    // A review that succeeds with the given challenge.
    void review(const std::string& opaque = "op-1", const Json& challenge = challengeJson()) {
        // Queued first, because inspect() sends its request before it returns.
        http.willAnswer(200, challenge.dump());
        inspect(enrolledBase, opaque);
        // An ASSERT in a helper leaves the helper alone, so after a failure here the calling test
        // still carries on. The store's error is printed to show why no challenge arrived.
        ASSERT_TRUE(store.challenge()) << store.error().value_or("").toStdString();
    }

    // Runs what decide() queued; the scripted client answers at once, so the flow completes.
    void runQueued() { QCoreApplication::processEvents(); }

    // The signed message of a sent request, checked against the legacy public key.
    bool verifies(const ScriptedHttpClient::Sent& sent, const std::string& action) {
        // The message is rebuilt from the request's own members, so a true result means that the
        // signature covers exactly the values that were sent.
        const Json body = sent.json();
        // The fields are joined with "|" in a fixed order and without escaping. A review of "op-1"
        // at the starting clock gives "inspect|op-1||1767225600|" followed by the nonce text.
        const std::string message = action + "|" + body["opaque"].get<std::string>() + "|" +
                                    body["display_digest"].get<std::string>() + "|" +
                                    std::to_string(body["timestamp_unix"].get<std::int64_t>()) + "|" +
                                    body["nonce"].get<std::string>();
        // Decoding can fail and gives an empty result then, which makes verifies() return false
        // instead of reading a missing signature.
        const auto signature = crypto::base64urlDecode(body["signature"].get<std::string>());
        return signature &&
               crypto::ed25519Verify(
                   legacyPublicKey,
                   std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()),
                   *signature);
    }

    platform::MemoryKeychain keychain;
    platform::MemorySettings settings;
    KnownTagsKeyStore hardware;
    ScriptedHttpClient http;
    platform::ScriptedRandom random;
    // The extra 750 ms make truncation visible: the sent timestamp must be 1767225600, where
    // rounding would give 1767225601.
    std::chrono::system_clock::time_point now = std::chrono::system_clock::time_point(1767225600s) + 750ms;
    // Declared after the doubles and the clock it is built on, so it is destroyed before them. The
    // lambda reads now at each call, which lets a test move time forward by assigning to the
    // member.
    BrokerAuthenticationStore store{keychain, settings, hardware, http, random, [this] { return now; }};
    std::vector<std::uint8_t> legacyPublicKey;
    std::vector<std::string> changes;
};

TEST_F(BrokerStoreTest, StartsWithTheInitialValuesAndReadsNothing) {
    EXPECT_FALSE(store.challenge());
    EXPECT_EQ(store.status(), "No pending Kestrivane sign-in.");
    EXPECT_FALSE(store.busy());
    EXPECT_FALSE(store.error());
    EXPECT_EQ(store.currentOpaque(), "");
    EXPECT_STREQ(BrokerAuthenticationStore::keyAccount, "broker-ed25519-private");
    EXPECT_EQ(BrokerAuthenticationStore::secureEnclaveTagPrefix(),
              std::string(KESTRIVANE_REVERSE_DOMAIN_PREFIX) + ".authenticator.broker.p256.");
    // Constructing the store and reading its state must not touch the keychain, so the four kinds
    // of call are each counted as zero.
    for (auto call : {platform::MemoryKeychain::Call::copy, platform::MemoryKeychain::Call::add,
                      platform::MemoryKeychain::Call::update, platform::MemoryKeychain::Call::remove})
        EXPECT_EQ(keychain.callCount(call), 0);
    EXPECT_TRUE(settings.values().empty());
    // Asked last, so that any read it makes cannot affect the counts above.
    EXPECT_FALSE(store.isEnrolled());
}

TEST_F(BrokerStoreTest, PublishesItsStateAsQtProperties) {
    // An absent optional appears as an invalid QVariant, which is how a property reader tells no
    // challenge or no error from an empty one.
    EXPECT_FALSE(store.property("challenge").isValid());
    EXPECT_FALSE(store.property("error").isValid());
    EXPECT_EQ(store.property("status").toString(), "No pending Kestrivane sign-in.");
    EXPECT_EQ(store.property("busy").toBool(), false);

    ASSERT_TRUE(store.setProperty("error", QString("Camera unavailable.")));
    EXPECT_EQ(store.error(), QString("Camera unavailable."));
    ASSERT_TRUE(store.setProperty("error", QString("")));
    EXPECT_EQ(store.error(), QString("")); // an empty text is still an error
    // Writing an invalid QVariant is the way to clear the error through the property, the mirror
    // image of how its absence is read.
    ASSERT_TRUE(store.setProperty("error", QVariant()));
    EXPECT_FALSE(store.error());
    EXPECT_EQ(changes, (std::vector<std::string>{"error", "error", "error"}));

    enrolLegacy();
    review();
    // The challenge crosses the property as nested maps with camel-case keys, so "display_digest"
    // in the reply becomes "displayDigest" and "subject.user_id" becomes "userId" inside
    // "subject".
    const QVariantMap challenge = store.property("challenge").toMap();
    EXPECT_EQ(challenge["id"].toString(), "ch-1");
    EXPECT_EQ(challenge["displayDigest"].toString(), "DIGEST-1");
    EXPECT_EQ(challenge["expiresUnix"].toULongLong(), 1767229200u);
    EXPECT_EQ(challenge["subject"].toMap()["userId"].toString(), "u");
    EXPECT_EQ(challenge["context"].toMap()["workspaceLabel"].toString(), "Finance");
    EXPECT_EQ(challenge["context"].toMap()["requestedScopes"].toStringList(), QStringList{"mail.read"});
    EXPECT_TRUE(store.property("enrolled").toBool());
}

// Settings whose storage can stop answering, as a settings file that cannot be read does.
class UnreadableSettings final : public platform::Settings {
public:
    // Reading is the one operation that fails when the flag is set. Writes, removals and locking
    // still go to the in-memory values, so a test can prepare a working enrolment and then break
    // it.
    std::optional<std::string> string(std::string_view key) const override {
        if (unreadable)
            throw platform::SettingsError(platform::settingsErrorDomain, 5,
                                          "The settings file cannot be read.");
        return values.string(key);
    }
    void setString(std::string_view key, std::string_view value) override { values.setString(key, value); }
    void remove(std::string_view key) override { values.remove(key); }
    void apply(std::span<const platform::SettingChange> changes) override { values.apply(changes); }
    std::unique_ptr<platform::SettingsLock> tryLock() override { return values.tryLock(); }

    platform::MemorySettings values;
    bool unreadable = false;
};

// Builds its own store, because the fixture's store is tied to settings that cannot fail.
TEST(BrokerStoreSettingsTest, SettingsThatCannotBeReadAreReportedNotTakenForNoEnrolment) {
    platform::MemoryKeychain keychain;
    UnreadableSettings settings;
    KnownTagsKeyStore hardware;
    ScriptedHttpClient http;
    platform::ScriptedRandom random;
    BrokerAuthenticationStore store(keychain, settings, hardware, http, random);
    settings.setString(broker::baseURLSetting, enrolledBase);
    settings.setString(broker::tenantIdSetting, "tenant-1");
    settings.setString(broker::deviceIdSetting, "ios-1");
    store.keys().savePrivateKey(crypto::generateEd25519PrivateKey());
    // The challenge is fetched while the settings still work, since decide() does nothing without
    // one on display.
    http.willAnswer(200, challengeJson().dump());
    testsupport::runTask(store.inspect(enrolledBase, "op-1"));
    ASSERT_TRUE(store.challenge());
    EXPECT_TRUE(store.isEnrolled());

    settings.unreadable = true;
    // isEnrolled() has no way to report an error, so it answers false and does not throw. The
    // reason becomes visible through the two flows below.
    EXPECT_FALSE(store.isEnrolled());
    testsupport::runTask(store.inspect(enrolledBase, "op-2"));
    EXPECT_EQ(store.error(), QString("The settings file cannot be read."));
    // Without this reset the text left by inspect() would satisfy the next check even if decide()
    // reported nothing.
    store.setError(std::nullopt);
    store.decide(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(store.error(), QString("The settings file cannot be read."));
    // The one request is the review made before the settings failed; neither later flow got as far
    // as sending.
    EXPECT_EQ(http.sent().size(), 1u);
    EXPECT_FALSE(store.busy());
    EXPECT_EQ(store.challenge()->id, "ch-1");
}

// --- isEnrolled ----------------------------------------------------------------------------

struct EnrolmentCase {
    const char* name;
    // Runs first in the test, against settings that start out empty.
    std::function<void(platform::Settings&)> settings;
    bool legacyKey;
    bool hardwareKey; // a key exists under the tag "tag-1"
    bool enrolled;
};

class IsEnrolledTest : public BrokerStoreTest, public testing::WithParamInterface<EnrolmentCase> {};

// Covers which key an enrolment depends on. The legacy key and the hardware key are created
// independently of the settings, so a row can hold a key that the settings do not point to and
// show that it is ignored.
TEST_P(IsEnrolledTest, FollowsTheSettingsAndTheKeyTheyName) {
    const EnrolmentCase& row = GetParam();
    row.settings(settings);
    if (row.legacyKey)
        store.keys().savePrivateKey(crypto::generateEd25519PrivateKey());
    if (row.hardwareKey)
        hardware.create(std::vector<std::uint8_t>{'t', 'a', 'g', '-', '1'});
    EXPECT_EQ(store.isEnrolled(), row.enrolled);
}

// Encodes the same five bytes under which the test creates its hardware key, giving "dGFnLTE=".
// The store has to decode the setting before it can find the key.
const std::string tag1 = crypto::base64Encode(std::vector<std::uint8_t>{'t', 'a', 'g', '-', '1'});

// Returns a function that writes an enrolment, with optional parts left out. For the tenant, no
// value means the setting is never written, while an empty string is written as it is; the table
// treats those two differently.
std::function<void(platform::Settings&)> enrolled(std::optional<std::string> algorithm,
                                                  std::optional<std::string> tag = std::nullopt,
                                                  std::vector<std::string> without = {},
                                                  std::optional<std::string> tenant = "tenant-1") {
    // Captures by copy, because the function runs long after the arguments of enrolled() are gone.
    return [=](platform::Settings& s) {
        s.setString(broker::baseURLSetting, enrolledBase);
        if (tenant)
            s.setString(broker::tenantIdSetting, *tenant);
        s.setString(broker::deviceIdSetting, "ios-1");
        if (algorithm)
            s.setString(broker::keyAlgorithmSetting, *algorithm);
        if (tag)
            s.setString(broker::secureEnclaveTagSetting, *tag);
        // Removal comes last, so it also takes out settings that were written unconditionally
        // above, such as the base address.
        for (const auto& key : without)
            s.remove(key);
    };
}

// The hardware key is consulted when the algorithm is exactly "ecdsa_p256_sha256" and the tag
// decodes. From then on a missing hardware key means not enrolled, even with a legacy key present.
// In the other combinations the legacy key decides. Address, tenant and device must be present in
// either case, though an empty tenant passes.
INSTANTIATE_TEST_SUITE_P(
    Cases, IsEnrolledTest,
    testing::Values(
        EnrolmentCase{"FreshInstall", [](platform::Settings&) {}, false, false, false},
        EnrolmentCase{"KeysButNoSettings", [](platform::Settings&) {}, true, true, false},
        EnrolmentCase{"LegacyEnrolment", enrolled("ed25519"), true, false, true},
        EnrolmentCase{"LegacyEnrolmentWithoutItsKey", enrolled("ed25519"), false, false, false},
        EnrolmentCase{"LegacyIgnoresATagAndHardwareKey", enrolled("ed25519", tag1), false, true, false},
        EnrolmentCase{"HardwareEnrolment", enrolled("ecdsa_p256_sha256", tag1), false, true, true},
        EnrolmentCase{"HardwareKeyGoneDespiteLegacyItem", enrolled("ecdsa_p256_sha256", tag1), true, false,
                      false},
        EnrolmentCase{"HardwareWithoutTagUsesLegacy", enrolled("ecdsa_p256_sha256"), true, false, true},
        EnrolmentCase{"HardwareWithoutTagNorLegacy", enrolled("ecdsa_p256_sha256"), false, true, false},
        EnrolmentCase{"HardwareWithUndecodableTagUsesLegacy", enrolled("ecdsa_p256_sha256", "not base64!"),
                      true, true, true},
        EnrolmentCase{"AlgorithmCompareIsExact", enrolled("ECDSA_P256_SHA256", tag1), false, true, false},
        EnrolmentCase{"OtherAlgorithmUsesLegacy", enrolled("rsa", tag1), true, false, true},
        EnrolmentCase{"NoAlgorithmUsesLegacy", enrolled(std::nullopt), true, false, true},
        EnrolmentCase{"NoBaseURL", enrolled("ed25519", std::nullopt, {broker::baseURLSetting}), true, false,
                      false},
        EnrolmentCase{"NoTenant", enrolled("ed25519", std::nullopt, {broker::tenantIdSetting}), true, false,
                      false},
        EnrolmentCase{"NoDevice", enrolled("ed25519", std::nullopt, {broker::deviceIdSetting}), true, false,
                      false},
        EnrolmentCase{"EmptyTenantCountsAsPresent", enrolled("ed25519", std::nullopt, {}, ""), true, false,
                      true}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// --- review --------------------------------------------------------------------------------

struct RefusedReviewCase {
    const char* name;
    const char* server;
};

class RefusedReviewTest : public BrokerStoreTest, public testing::WithParamInterface<RefusedReviewCase> {};

TEST_P(RefusedReviewTest, SetsOnlyTheErrorAndSendsNothing) {
    enrolLegacy("https://broker.example/kestrivane");
    // A first review puts a challenge on display, so that the refused one has something it could
    // wrongly overwrite.
    http.willAnswer(200, challengeJson("shown").dump());
    inspect("https://broker.example/kestrivane", "op-shown");
    ASSERT_TRUE(store.challenge());
    // Drops the signals of the first review, leaving just those of the refused attempt to compare.
    changes.clear();

    // The address is checked before busy is raised or a request is made, so no reply is scripted
    // for this call.
    inspect(GetParam().server, "op-2");
    EXPECT_EQ(store.error(), mismatch);
    EXPECT_EQ(store.challenge()->id, "shown");
    EXPECT_EQ(store.currentOpaque(), "op-shown");
    EXPECT_EQ(store.status(), "Review every value before approving.");
    EXPECT_EQ(changes, std::vector<std::string>{"error"}); // busy untouched
    EXPECT_EQ(http.sent().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedReviewTest,
    testing::Values(RefusedReviewCase{"PlainHttp", "http://broker.example/kestrivane"},
                    RefusedReviewCase{"OtherPort", "https://broker.example:8443/kestrivane"},
                    RefusedReviewCase{"OtherPath", "https://broker.example/other"},
                    RefusedReviewCase{"NoPath", "https://broker.example"},
                    RefusedReviewCase{"AddedQuery", "https://broker.example/kestrivane?x=1"},
                    RefusedReviewCase{"Fragment", "https://broker.example/kestrivane#x"},
                    RefusedReviewCase{"UserName", "https://a@broker.example/kestrivane"},
                    RefusedReviewCase{"OtherHost", "https://evil.example/kestrivane"},
                    RefusedReviewCase{"Empty", ""}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// With no stored address there is nothing to match, and the user sees the same message as for a
// foreign broker.
TEST_F(BrokerStoreTest, ReviewWithoutEnrolmentIsRefusedWithoutARequest) {
    inspect(enrolledBase, "op-1");
    EXPECT_EQ(store.error(), mismatch);
    EXPECT_TRUE(http.sent().empty());
    EXPECT_FALSE(store.busy());
    EXPECT_EQ(changes, std::vector<std::string>{"error"});
}

TEST_F(BrokerStoreTest, TrailingSlashesOfTheLinkAddressDoNotMatterAndTheLinkAddressIsUsed) {
    enrolLegacy();
    // Both one and two trailing slashes must still match the enrolled address, which has none.
    for (const std::string server : {"https://broker.example/", "https://broker.example//"}) {
        http.willAnswer(200, challengeJson().dump());
        inspect(server, "op-1");
        EXPECT_FALSE(store.error()) << server;
    }
    ASSERT_EQ(http.sent().size(), 2u);
    // The slash of the given address must not be doubled where the path is joined on.
    EXPECT_EQ(http.sent()[0].url, "https://broker.example/v1/authenticator/challenges/inspect");
}

TEST_F(BrokerStoreTest, ASuccessfulReviewPublishesTheChallengeInOrderAndBusyOffLast) {
    enrolLegacy();
    store.setError(QString("old error"));
    changes.clear();

    // Holds back the next reply so that the state in between can be observed. It has to be set
    // before inspect() makes the request.
    const int hold = http.holdNext();
    http.willAnswer(200, challengeJson().dump());
    // The task starts running at the call and stops at the held reply, which is why busy is
    // already true on the next line.
    QCoro::Task<> task = store.inspect(enrolledBase, "op-1");
    EXPECT_TRUE(store.busy()); // in flight
    EXPECT_FALSE(store.challenge());
    // A previous error stays visible while the request is under way; it is cleared once the new
    // challenge has arrived.
    EXPECT_EQ(store.error(), QString("old error"));
    http.release(hold);
    testsupport::runTask(std::move(task));

    EXPECT_EQ(store.challenge(), BrokerChallenge::fromJson(challengeJson()));
    EXPECT_EQ(store.currentOpaque(), "op-1");
    EXPECT_EQ(store.status(), "Review every value before approving.");
    EXPECT_FALSE(store.error());
    EXPECT_FALSE(store.busy());
    // Challenge and status are announced before the error is cleared, and busy drops last, so a
    // listener that waits for busy to end finds the new state complete.
    EXPECT_EQ(changes, (std::vector<std::string>{"busy", "challenge", "status", "error", "busy"}));
}

TEST_F(BrokerStoreTest, TheInspectRequestIsSignedAndCarriesTheSevenMembers) {
    enrolLegacy();
    // The bars in the reference match the separator of the signed message. They must go into the
    // body and the signature unchanged.
    review("op|with|bars");

    ASSERT_EQ(http.sent().size(), 1u);
    const auto& sent = http.sent().front();
    EXPECT_EQ(sent.url, "https://broker.example/v1/authenticator/challenges/inspect");
    EXPECT_TRUE(sent.headerValues("Idempotency-Key").empty());
    const Json body = sent.json();
    ASSERT_TRUE(body.is_object());
    EXPECT_EQ(body.size(), 7u);
    EXPECT_EQ(body["tenant_id"], "tenant-1");
    EXPECT_EQ(body["device_id"], "ios-device-1");
    EXPECT_EQ(body["opaque"], "op|with|bars");
    // The digest is learned from the reply to this request, so the member is present but empty.
    EXPECT_EQ(body["display_digest"], "");
    ASSERT_TRUE(body["timestamp_unix"].is_number_integer());
    EXPECT_EQ(body["timestamp_unix"].get<std::int64_t>(), 1767225600); // fraction cut off
    // The scripted source hands out 0x00, 0x01, ... 0x17 for the nonce.
    std::vector<std::uint8_t> expectedNonce(24);
    for (std::size_t i = 0; i < expectedNonce.size(); ++i)
        expectedNonce[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(body["nonce"], crypto::base64urlEncode(expectedNonce));
    // 24 bytes are eight groups of three, and each group becomes four characters, so the text is
    // 32 long and needs no padding.
    EXPECT_EQ(body["nonce"].get<std::string>().size(), 32u);
    // The action is the first field of the signed text, so a signature made for inspecting does
    // not verify as an approval.
    EXPECT_TRUE(verifies(sent, "inspect"));
    // Two "|" in a row: the empty digest is the third field.
    EXPECT_FALSE(verifies(sent, "approve"));
}

TEST_F(BrokerStoreTest, NoncesAndSignaturesUseTheUrlSafeAlphabetWithoutPadding) {
    enrolLegacy();
    // Bytes whose standard Base64 is full of "+" and "/".
    random.willReturn(std::vector<std::uint8_t>(24, 0xFB));
    review();
    const Json body = http.sent().front().json();
    // Three bytes of 0xFB split into the six-bit values 62, 63, 47 and 59, which are "-", "_", "v"
    // and "7" in the URL-safe alphabet. The 24 bytes repeat that group eight times.
    EXPECT_EQ(body["nonce"], "-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_v7");
    const std::string signature = body["signature"];
    EXPECT_EQ(signature.size(), 86u); // 64 bytes without the "==" fill
    EXPECT_EQ(signature.find_first_of("+/="), std::string::npos);
}

// Runs different failures one after another on the same store. Each overwrites the previous error,
// while the challenge, its reference and the status stay those of the first review.
TEST_F(BrokerStoreTest, AReviewFailureKeepsTheShownChallengeAndReportsTheFailure) {
    enrolLegacy();
    review("op-1", challengeJson("shown"));

    struct Row {
        // Called just before its own inspect(), so that a row's reply is queued for that row
        // alone.
        std::function<void()> script;
        QString error;
    };
    Json withoutIp = challengeJson("new");
    withoutIp["context"].erase("ip");
    // The rows fail at different stages: transport, status, JSON and challenge content. The "[]"
    // reply passes the client as an empty object, so it is the challenge parser that complains,
    // about the first member it misses.
    const std::vector<Row> rows = {
        {[&] { http.willAnswer(200, withoutIp.dump()); },
         "The broker's sign-in challenge is not valid: \"context.ip\" is missing."},
        {[&] { http.willAnswer(403, R"({"error":"Device revoked."})"); }, "Device revoked."},
        {[&] { http.willAnswer(502, "Bad gateway"); }, "Broker request failed."},
        {[&] { http.willAnswer(200, "[]"); },
         "The broker's sign-in challenge is not valid: \"challenge_id\" is missing."},
        {[&] { http.willAnswer(204, ""); }, "The broker's reply is not valid JSON."},
        {[&] { http.willFail("The request timed out."); }, "The request timed out."},
    };
    for (const Row& row : rows) {
        row.script();
        inspect(enrolledBase, "op-2");
        EXPECT_EQ(store.error(), row.error);
        EXPECT_EQ(store.challenge()->id, "shown");
        // "op-2" was asked for but never shown, so the stored reference must still belong to the
        // challenge on display.
        EXPECT_EQ(store.currentOpaque(), "op-1");
        EXPECT_EQ(store.status(), "Review every value before approving.");
        EXPECT_FALSE(store.busy());
    }
}

TEST_F(BrokerStoreTest, AFailingRandomSourceStopsTheRequestBeforeSigningOrSending) {
    enrolLegacy();
    // Taken after enrolment, so that reads made while saving the key are not counted against the
    // request.
    const int keychainReads = keychain.callCount(platform::MemoryKeychain::Call::copy);
    random.failAlways();
    inspect(enrolledBase, "op-1");
    ASSERT_TRUE(store.error());
    EXPECT_EQ(*store.error(),
              "The secure random source could not provide a nonce, so the request was neither "
              "signed nor sent.");
    EXPECT_TRUE(http.sent().empty());
    // The nonce is drawn before the key is loaded, so a failing source leaves the private key
    // untouched in the keychain.
    EXPECT_EQ(keychain.callCount(platform::MemoryKeychain::Call::copy), keychainReads); // no key was loaded
    EXPECT_FALSE(store.busy());
}

TEST_F(BrokerStoreTest, MissingIdentifiersFailEverySignedRequestBeforeAnythingHappens) {
    for (const char* missing : {broker::tenantIdSetting, broker::deviceIdSetting}) {
        // Puts back the identifier removed in the previous pass, so each pass lacks just one of
        // the two.
        enrolLegacy();
        settings.remove(missing);
        inspect(enrolledBase, "op-1");
        EXPECT_EQ(store.error(),
                  QString::fromStdString(broker::userAuthenticationRequiredError().description()));
        // No random bytes were drawn, which shows that the identifiers are checked before the
        // nonce is made.
        EXPECT_EQ(random.calls(), 0u);
        EXPECT_TRUE(http.sent().empty());
        EXPECT_FALSE(store.busy());
    }
}

TEST_F(BrokerStoreTest, ASigningFailureIsReportedAndNothingIsSent) {
    enrolLegacy();
    // The settings stay complete, so the address check passes and the failure comes up when the
    // key is needed. It gives the same error as a missing identifier.
    store.keys().deleteLegacyPrivateKey();
    inspect(enrolledBase, "op-1");
    EXPECT_EQ(store.error(), QString::fromStdString(broker::userAuthenticationRequiredError().description()));
    EXPECT_TRUE(http.sent().empty());
}

TEST_F(BrokerStoreTest, SignsWithTheHardwareKeyTheSettingsName) {
    // Starts from a legacy enrolment and then switches the algorithm and tag, so both keys exist
    // and the store has to choose by the settings.
    enrolLegacy();
    const std::vector<std::uint8_t> tag{'t', 'a', 'g'};
    hardware.create(tag);
    settings.setString(broker::keyAlgorithmSetting, broker::ecdsaP256Algorithm);
    settings.setString(broker::secureEnclaveTagSetting, crypto::base64Encode(tag));
    review();
    EXPECT_EQ(hardware.signatures, 1);
    // The hardware double signs with a fixed marker, so finding it in the request proves that the
    // legacy key was not used.
    EXPECT_EQ(http.sent().front().json()["signature"], crypto::base64urlEncode(KnownTagsKeyStore::marker));
}

// --- decision ------------------------------------------------------------------------------

class DecisionTest : public BrokerStoreTest, public testing::WithParamInterface<bool> {};

TEST_P(DecisionTest, ASuccessfulDecisionClearsTheChallengeAndSaysSo) {
    const bool approve = GetParam();
    const std::string action = approve ? "approve" : "deny";
    enrolLegacy();
    review("op-1");
    // Gives the successful decision an error to clear, which also makes the error signal part of
    // the expected order.
    store.setError(QString("left over"));
    changes.clear();

    const int hold = http.holdNext();
    http.willAnswer(200, R"({"status":"done"})");
    store.decide(approve);
    EXPECT_TRUE(http.sent().size() == 1u && !store.busy()); // nothing started before decide() returned
    // One turn of the event loop starts the queued flow, which then stops at the held reply with
    // busy set.
    runQueued();
    EXPECT_TRUE(store.busy());
    // decide() hands back no task to wait for. Releasing the reply completes the flow within this
    // call, so the results can be checked straight away.
    http.release(hold);

    EXPECT_FALSE(store.challenge());
    EXPECT_EQ(store.currentOpaque(), "");
    EXPECT_EQ(store.status(), approve ? "Sign-in approved." : "Sign-in denied.");
    EXPECT_FALSE(store.error());
    EXPECT_FALSE(store.busy());
    EXPECT_EQ(changes, (std::vector<std::string>{"busy", "challenge", "status", "error", "busy"}));

    ASSERT_EQ(http.sent().size(), 2u);
    // Index 0 is the review's inspect request; the decision is the second one.
    const auto& sent = http.sent()[1];
    EXPECT_EQ(sent.url, "https://broker.example/v1/authenticator/challenges/" + action);
    // Unlike the inspect request, a decision is sent as a mutation and so carries the key.
    EXPECT_EQ(sent.headerValues("Idempotency-Key").size(), 1u);
    const Json body = sent.json();
    // The digest that was shown is sent and signed, which ties the decision to the values the user
    // reviewed.
    EXPECT_EQ(body["display_digest"], "DIGEST-1");
    EXPECT_EQ(body["opaque"], "op-1");
    EXPECT_TRUE(verifies(sent, action));

    // Nothing is on display any more: a further decision does nothing.
    store.decide(approve);
    runQueued();
    EXPECT_EQ(http.sent().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(ApproveAndDeny, DecisionTest, testing::Bool(),
                         [](const auto& testCase) { return testCase.param ? "Approve" : "Deny"; });

TEST_F(BrokerStoreTest, AFailedDecisionKeepsTheChallengeAndTheNextOneSignsAfresh) {
    enrolLegacy();
    review("op-1");
    // The refusal is the broker's answer, not a local check: the fixture's clock is still an hour
    // short of the challenge's expiry.
    http.willAnswer(409, R"({"error":"This sign-in has expired."})");
    store.decide(true);
    runQueued();
    EXPECT_EQ(store.error(), QString("This sign-in has expired."));
    EXPECT_EQ(store.challenge()->id, "ch-1");
    EXPECT_EQ(store.currentOpaque(), "op-1");
    EXPECT_EQ(store.status(), "Review every value before approving.");
    EXPECT_FALSE(store.busy());

    // Moves the clock from 1767225600.75 to 1767225605.75, so the second request must be stamped
    // 1767225605.
    now += 5s;
    http.willAnswer(200, "{}");
    store.decide(true);
    runQueued();
    EXPECT_EQ(store.status(), "Sign-in approved.");
    ASSERT_EQ(http.sent().size(), 3u);
    const Json first = http.sent()[1].json();
    const Json second = http.sent()[2].json();
    EXPECT_EQ(second["opaque"], "op-1");
    // The nonce, timestamp and idempotency key all differ, so the second decision is a newly built
    // and signed request, not the first one sent again.
    EXPECT_NE(second["nonce"], first["nonce"]);
    EXPECT_EQ(second["timestamp_unix"].get<std::int64_t>(), first["timestamp_unix"].get<std::int64_t>() + 5);
    EXPECT_NE(http.sent()[2].headerValues("Idempotency-Key"), http.sent()[1].headerValues("Idempotency-Key"));
}

TEST_F(BrokerStoreTest, ADecisionWithoutChallengeOrOpaqueReferenceDoesNothing) {
    enrolLegacy();
    store.decide(true);
    store.decide(false);
    runQueued();
    EXPECT_TRUE(http.sent().empty());
    EXPECT_TRUE(changes.empty());

    // A challenge assigned from outside has no opaque reference to answer with.
    store.setChallenge(BrokerChallenge::fromJson(challengeJson()));
    // Setting the challenge by hand is not under test, so the signals it caused are dropped before
    // the decision.
    changes.clear();
    store.decide(true);
    runQueued();
    EXPECT_TRUE(http.sent().empty());
    EXPECT_TRUE(changes.empty());
}

TEST_F(BrokerStoreTest, ADecisionWithoutAUsableStoredAddressChangesNothing) {
    for (const std::optional<std::string>& stored :
         {std::optional<std::string>(), std::optional<std::string>("http://broker.example")}) {
        enrolLegacy();
        // The review needs a matching address, so the stored one is removed or replaced after it
        // has succeeded.
        review("op-1");
        if (stored)
            settings.setString(broker::baseURLSetting, *stored);
        else
            settings.remove(broker::baseURLSetting);
        changes.clear();
        // Requests add up over both passes, so the check compares with the count just before the
        // decision, not with a fixed number.
        const std::size_t sent = http.sent().size();
        store.decide(true);
        runQueued();
        EXPECT_EQ(http.sent().size(), sent);
        // The decision ends silently here: no error is set and busy never changes, while a review
        // in the same position reports a mismatch.
        EXPECT_TRUE(changes.empty());
        EXPECT_TRUE(store.challenge());
    }
}

TEST_F(BrokerStoreTest, TheDecisionReadsTheOpaqueReferenceWhenItsTaskRuns) {
    enrolLegacy();
    review("op-1", challengeJson("ch-1", "DIGEST-1"));
    store.decide(true); // queued: the challenge is captured now, the opaque reference later
    review("op-2", challengeJson("ch-2", "DIGEST-2"));
    // Queued after the second review, which would otherwise have taken this empty object as its
    // own reply.
    http.willAnswer(200, "{}");
    runQueued();
    const Json body = http.sent().back().json();
    EXPECT_EQ(body["opaque"], "op-2");
    // The request combines the reference of the second review with the digest of the first,
    // because the two are read at different moments.
    EXPECT_EQ(body["display_digest"], "DIGEST-1");
}

TEST_F(BrokerStoreTest, OverlappingFlowsAreNotSerialisedAndTheLastToFinishWins) {
    enrolLegacy();
    // Each hold applies to the request that comes next, so the two numbers let the test release
    // the replies in any order it likes.
    const int first = http.holdNext();
    http.willAnswer(200, challengeJson("first").dump());
    const int second = http.holdNext();
    http.willAnswer(200, challengeJson("second").dump());
    QCoro::Task<> a = store.inspect(enrolledBase, "op-a");
    QCoro::Task<> b = store.inspect(enrolledBase, "op-b");
    EXPECT_EQ(http.inFlight(), 2);

    // The later review is answered first and is on display until the earlier one finishes.
    http.release(second);
    EXPECT_EQ(store.challenge()->id, "second");
    EXPECT_FALSE(store.busy()); // the first flow to finish turns busy off
    http.release(first);
    // Both flows have ended by now; waiting on the tasks consumes them and would bring up an
    // exception if one had escaped.
    testsupport::runTask(std::move(a));
    testsupport::runTask(std::move(b));
    // The earlier review finished last, so its challenge and its reference replace those of the
    // other as a pair.
    EXPECT_EQ(store.challenge()->id, "first");
    EXPECT_EQ(store.currentOpaque(), "op-a");
}

} // namespace
