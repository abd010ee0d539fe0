/*
 * Checks how device attestation turns a service's answers into results or errors, and then the
 * helpers that build an enrolment request. The answer tests combine what the service says (a
 * value, an error, both or neither) with how it arrives (at once, from another thread, twice or
 * held back), and send each listed combination through one shared judge. There the fixture sets
 * the delivery, the test scripts the answer, and only then does the operation start. The remaining
 * tests use fixed inputs whose results can be worked out by hand.
 */
#include "broker/AppAttest.h"
#include "broker/BrokerAuthenticationError.h"
#include "broker/BrokerEnrolment.h"
#include "FlowRunner.h"
#include "platform/attestation/LinuxAttestationService.h"
#include "platform/attestation/ScriptedAttestationService.h"
#include "platform/crypto/Hash.h"
#include "platform/random/ScriptedRandom.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <gtest/gtest.h>

using namespace kestrivane;
using namespace kestrivane::broker;
using platform::AttestationError;
using platform::ScriptedAttestationService;
using Delivery = ScriptedAttestationService::Delivery;

namespace {

// Hashes the plain bytes directly, so the expected value does not depend on the Base64 decoding
// under test. The length comes from the view and not from a terminator, which the row with 300
// zero bytes needs.
platform::ClientDataHash sha256Of(std::string_view text) {
    const auto digest = crypto::sha256(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    platform::ClientDataHash hash{};
    std::copy(digest.begin(), digest.end(), hash.begin());
    return hash;
}

// The client-data hash: SHA-256 of the challenge read as URL-safe Base64.
struct ChallengeCase {
    const char* name;
    std::string challenge;
    std::optional<std::string> decoded; // none: the challenge is invalid
};

class ClientDataHashTest : public testing::TestWithParam<ChallengeCase> {};

TEST_P(ClientDataHashTest, HashesTheDecodedBytesOrRefusesTheChallenge) {
    // A row with a decoded text ends here; the rows below this branch must throw. An empty decoded
    // text still counts as present, so the empty challenge is hashed and not refused.
    if (GetParam().decoded) {
        EXPECT_EQ(clientDataHash(GetParam().challenge), sha256Of(*GetParam().decoded));
        return;
    }
    try {
        clientDataHash(GetParam().challenge);
        // Reached only when no exception was thrown; without it a wrongly accepted challenge would
        // pass unnoticed.
        ADD_FAILURE() << "accepted";
    } catch (const BrokerAuthenticationError& error) {
        EXPECT_EQ(error, BrokerAuthenticationError::invalidAttestationChallenge());
        EXPECT_EQ(error.description(), "The broker supplied an invalid device-attestation challenge.");
    }
}

// Seven characters such as "aGVsbG8" carry 42 bits, which give the five bytes of "hello" and two
// spare bits. Five characters leave one over with only 6 bits, less than a byte, so "aGVsb" is
// refused. "-_-_" holds the values 62, 63, 62, 63, whose bits regroup into FB FF BF, and "+/+/"
// gives the same bytes. 400 characters of "A" give 400 / 4 * 3 = 300 zero bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClientDataHashTest,
    testing::Values(ChallengeCase{"EmptyIsNoBytes", "", ""},
                    ChallengeCase{"UrlSafeWithoutFill", "aGVsbG8", "hello"},
                    ChallengeCase{"StandardWithFill", "aGVsbG8=", "hello"},
                    ChallengeCase{"UrlSafeAlphabet", "-_-_", "\xFB\xFF\xBF"},
                    ChallengeCase{"StandardAlphabetToo", "+/+/", "\xFB\xFF\xBF"},
                    ChallengeCase{"LongChallenge", std::string(400, 'A'), std::string(300, '\0')},
                    ChallengeCase{"ForeignCharacter", "aGVs!G8", std::nullopt},
                    ChallengeCase{"WhiteSpace", "aGVs bG8", std::nullopt},
                    ChallengeCase{"OneCharacterTooMany", "aGVsb", std::nullopt},
                    ChallengeCase{"TooMuchFill", "aGVsbG8===", std::nullopt}),
    [](const auto& row) { return std::string(row.param.name); });

// The service's answers as the two operations judge them.
enum class Answered { value, error, both, neither };

struct AnswerCase {
    Answered answered;
    Delivery delivery;
};

// Builds names such as "BothOtherThread" by using the enumerators as array indexes. Both arrays
// must keep the order of their enums, and a new enumerator needs a new entry, or the index runs
// past the end.
std::string caseName(const testing::TestParamInfo<AnswerCase>& row) {
    static const char* answers[] = {"Value", "Error", "Both", "Neither"};
    static const char* deliveries[] = {"Immediately", "OtherThread", "Twice", "Held"};
    return std::string(answers[static_cast<int>(row.param.answered)]) +
           deliveries[static_cast<int>(row.param.delivery)];
}

// The code and text are repeated as literals in expectJudged, so a change here has to be made
// there too.
const AttestationError serviceError(platform::attestationErrorDomain, 7, "The attestation service is busy.");

// With Answered::neither both members stay empty, and with both they are filled together; a real
// callback can hand over either combination, so the operation has to judge them.
template <typename Value>
platform::AttestationAnswer<Value> answerOf(Answered answered, Value value) {
    platform::AttestationAnswer<Value> answer;
    if (answered == Answered::value || answered == Answered::both)
        answer.value = std::move(value);
    if (answered == Answered::error || answered == Answered::both)
        answer.error = serviceError;
    return answer;
}

class AppAttestAnswerTest : public testing::TestWithParam<AnswerCase> {
protected:
    // Runs the operation; when the answer is held, checks that nothing goes on until it comes.
    template <typename T> T run(QCoro::Task<T> task) {
        // QCoro tasks start running when they are called, so the request is already with the
        // service here. Processing events first gives a wrongly resumed task the chance to finish
        // and be noticed.
        if (GetParam().delivery == Delivery::held) {
            QCoreApplication::processEvents();
            EXPECT_FALSE(task.isReady());
            service.deliverHeld();
        }
        return testsupport::runTask(std::move(task));
    }

    // The outcome picks the branch and each branch then checks that the scripted answer allows it.
    // For example, an answer with both members that returned its value would fail the first check,
    // because answered is not Answered::value.
    template <typename T> void expectJudged(QCoro::Task<T> task, const T& value) {
        const Answered answered = GetParam().answered;
        try {
            const T result = run(std::move(task));
            EXPECT_EQ(answered, Answered::value);
            EXPECT_EQ(result, value);
        } catch (const BrokerAuthenticationError& error) {
            EXPECT_EQ(answered, Answered::neither);
            EXPECT_EQ(error, BrokerAuthenticationError::appAttestUnavailable());
            EXPECT_EQ(error.description(), "Apple App Attest did not return a usable device attestation.");
        } catch (const AttestationError& error) {
            // An error wins over a value given with it, and reaches the caller unchanged.
            EXPECT_TRUE(answered == Answered::error || answered == Answered::both);
            EXPECT_EQ(error.domain(), platform::attestationErrorDomain);
            EXPECT_EQ(error.code(), 7);
            EXPECT_EQ(error.description(), "The attestation service is busy.");
        }
    }

    void SetUp() override { service.setDelivery(GetParam().delivery); }

    QObject context;
    ScriptedAttestationService service;
    // Built from the two members above, so it has to stay declared after them.
    AppAttest appAttest{service, context};
};

TEST_P(AppAttestAnswerTest, GenerateKeyJudgesTheSingleAnswer) {
    service.willAnswerGenerateKey(answerOf<std::string>(GetParam().answered, "a2V5LTE="));
    expectJudged(appAttest.generateAppAttestKey(), std::string("a2V5LTE="));
    // One call is expected for every delivery, including an answer that arrives twice.
    EXPECT_EQ(service.generateKeyCalls(), 1u);
}

TEST_P(AppAttestAnswerTest, AttestKeyJudgesTheSingleAnswerAndPassesKeyAndHash) {
    // The zero byte in the middle and the 0xFF show that the object is carried as binary data and
    // not as text.
    const std::vector<std::uint8_t> object{0xA1, 0x00, 0xFF};
    service.willAnswerAttestKey(answerOf(GetParam().answered, object));
    const auto hash = sha256Of("challenge");
    expectJudged(appAttest.attestAppKey("a2V5LTE=", hash), object);
    ASSERT_EQ(service.attestCalls().size(), 1u);
    EXPECT_EQ(service.attestCalls()[0].keyId, "a2V5LTE=");
    EXPECT_EQ(service.attestCalls()[0].clientDataHash, hash);
}

// Immediate delivery covers all four answers; the other deliveries take only some of them, which
// makes 11 rows out of 16 possible ones.
INSTANTIATE_TEST_SUITE_P(
    Answers, AppAttestAnswerTest,
    testing::Values(AnswerCase{Answered::value, Delivery::immediately}, AnswerCase{Answered::error, Delivery::immediately},
                    AnswerCase{Answered::both, Delivery::immediately}, AnswerCase{Answered::neither, Delivery::immediately},
                    AnswerCase{Answered::value, Delivery::otherThread}, AnswerCase{Answered::both, Delivery::otherThread},
                    AnswerCase{Answered::neither, Delivery::otherThread}, AnswerCase{Answered::value, Delivery::twice},
                    AnswerCase{Answered::error, Delivery::twice}, AnswerCase{Answered::value, Delivery::held},
                    AnswerCase{Answered::neither, Delivery::held}),
    caseName);

// A flow that waited for the service goes on on the main thread, whoever answered.
QCoro::Task<bool> resumesOnTheMainThread(AppAttest& appAttest) {
    // The key identifier is dropped, since only the thread after the co_await matters. The
    // coroutine holds a reference, so the AppAttest must outlive the task.
    co_await appAttest.generateAppAttestKey();
    co_return QThread::currentThread() == QCoreApplication::instance()->thread();
}

TEST(AppAttestTest, AnAnswerFromAnotherThreadResumesOnTheMainThreadOnce) {
    QObject context;
    ScriptedAttestationService service;
    service.setDelivery(Delivery::otherThread);
    AppAttest appAttest{service, context};
    // Which thread resumes the flow can depend on timing, so a single pass would prove little;
    // each round makes a fresh request.
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(testsupport::runTask(resumesOnTheMainThread(appAttest)));
}

TEST(AppAttestTest, TheLinuxServiceIsUnsupportedAndRefusesEveryRequest) {
    platform::LinuxAttestationService service;
    EXPECT_FALSE(service.isSupported());
    QObject context;
    AppAttest appAttest{service, context};
    // The wrapper must report the same support as the service it was given, and requests made
    // despite that must end in the service's own error.
    EXPECT_FALSE(appAttest.isSupported());
    EXPECT_THROW(testsupport::runTask(appAttest.generateAppAttestKey()), AttestationError);
    EXPECT_THROW(testsupport::runTask(appAttest.attestAppKey("k", {})), AttestationError);
}

// The pieces of the enrolment that need no broker.
TEST(EnrolmentPiecesTest, DeviceIdentifierIsLinuxAndALowerCaseVersion4Uuid) {
    platform::ScriptedRandom random;
    // In byte 6 the high half is replaced by the version, so AB becomes 4b. Byte 8 already starts
    // with the bits 10 of the variant, so it stays ab. The length is 6 for "linux-" plus 36 for
    // the UUID.
    random.willReturn(std::vector<std::uint8_t>(16, 0xAB));
    const std::string id = makeDeviceIdentifier(random);
    EXPECT_EQ(id, "linux-abababab-abab-4bab-abab-abababababab");
    EXPECT_EQ(id.size(), 42u);
    EXPECT_NE(makeDeviceIdentifier(random), makeDeviceIdentifier(random));
    // A failing random source must stop the call; an identifier made from missing random bytes
    // could repeat.
    random.willFail();
    EXPECT_THROW(makeDeviceIdentifier(random), platform::RandomError);
}

TEST(EnrolmentPiecesTest, KeyTagIsThePrefixFollowedByTheDeviceIdentifier) {
    const Bytes tag = keyTag("linux-1");
    EXPECT_EQ(std::string(tag.begin(), tag.end()), std::string(KESTRIVANE_REVERSE_DOMAIN_PREFIX) +
                                                       ".authenticator.broker.p256.linux-1");
}

// In "+/8=" the values 62, 63 and 60 give 18 bits, of which the first 16 are FB FF. Empty text is
// valid and gives no bytes, which is a different result from std::nullopt for malformed text.
TEST(EnrolmentPiecesTest, AttestationKeyIdentifierIsStandardOrUrlSafeBase64) {
    EXPECT_EQ(attestationKeyIdBytes("+/8="), (Bytes{0xFB, 0xFF}));
    EXPECT_EQ(attestationKeyIdBytes("-_8"), (Bytes{0xFB, 0xFF}));
    EXPECT_EQ(attestationKeyIdBytes(""), Bytes{});
    EXPECT_EQ(attestationKeyIdBytes("not base64!"), std::nullopt);
    EXPECT_EQ(attestationKeyIdBytes("abcde"), std::nullopt);
}

TEST(EnrolmentPiecesTest, BodyHasTheSevenMembersAndThePosture) {
    const Json body = enrolmentBody({"tok", "linux-x", "desk", "ed25519", Bytes(32, 0xFF), "Debian 12", "0.1.0"});
    EXPECT_EQ(body.size(), 7u);
    EXPECT_EQ(body["enrolment_token"], "tok");
    EXPECT_EQ(body["device_id"], "linux-x");
    EXPECT_EQ(body["device_name"], "desk");
    EXPECT_EQ(body["platform"], "linux");
    EXPECT_EQ(body["key_algorithm"], "ed25519");
    // 32 bytes of FF are 256 one bits: 42 full groups of six, each "_", and four bits left. Padded
    // with two zeros these make 60, which is "8". No fill character follows.
    EXPECT_EQ(body["public_key"], std::string(42, '_') + "8");
    const Json posture = Json{{"self_reported_hardware_backed", false},
                              {"self_reported_strongbox_backed", false},
                              {"os_version", "Debian 12"},
                              {"security_patch_level", ""},
                              {"app_version", "0.1.0"},
                              {"attestation_verified", false}};
    EXPECT_EQ(body["security_posture"], posture);
    // The hardware claim follows from the algorithm name alone: P-256 gives true, while the
    // Ed25519 body above gives false.
    EXPECT_EQ(enrolmentBody({"t", "d", "n", "ecdsa_p256_sha256", Bytes(65, 4), "", ""})["security_posture"]
                  ["self_reported_hardware_backed"],
              true);
}

} // namespace
