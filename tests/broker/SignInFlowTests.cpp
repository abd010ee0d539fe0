#include "QtPrinters.h"
#include "broker/BrokerAuthenticationStore.h"
#include "broker/Fixtures.h"
#include "broker/TestBroker.h"
#include "device/EnrolledDevice.h"
#include "platform/crypto/Ed25519.h"
#include "platform/hardwarekeys/Pkcs11KeyStore.h"
#include "platform/hardwarekeys/UnavailableHardwareKeyStore.h"
#include "platform/http/NetworkHttpClient.h"
#include "platform/keychain/memory/MemoryKeychain.h"
#include "platform/random/OpenSslRandom.h"
#include "platform/settings/MemorySettings.h"
#include "tasks/RunTask.h"

#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>

using namespace kestrivane;
using broker::BrokerAuthenticationStore;
using broker::Json;
using testsupport::DeviceKeyAlgorithm;
using testsupport::TestBroker;

namespace {

enum class KeyKind { legacy, softHsm };

Json challengeJson(const std::string& id, const std::string& digest) {
    return testsupport::challengeJson(id, digest, {"mail.read", "files.write"});
}

// One device wired to real backends and enrolled with the test broker, with the legacy key or a
// P-256 key on a SoftHSM2 token.
class SignInFlowTest : public testing::TestWithParam<KeyKind> {
protected:
    void SetUp() override {
        device = std::make_unique<testsupport::EnrolledDevice>(broker, GetParam() == KeyKind::softHsm,
                                                               "ios-3f2504e0-4f89-11d3-9a0c-0305e82c3301");
        store = device->store.get();
        ASSERT_TRUE(store->isEnrolled());
    }

    void TearDown() override { device.reset(); }

    void inspect(const std::string& opaque, std::string server = {}) {
        testsupport::runTask(store->inspect(server.empty() ? broker.baseURL() : server, opaque));
    }

    // decide() starts its task after it returns; wait for that flow to turn busy off again.
    void decide(bool approve) {
        QEventLoop loop;
        bool started = false;
        QObject::connect(store, &BrokerAuthenticationStore::busyChanged, &loop, [&] {
            if (store->busy())
                started = true;
            else
                loop.quit();
        });
        // A bound, not a measurement: a flow that never finishes fails the test instead of hanging it.
        QTimer::singleShot(std::chrono::seconds(60), &loop, [&] {
            ADD_FAILURE() << "the decision did not finish";
            loop.quit();
        });
        store->decide(approve);
        loop.exec();
        EXPECT_TRUE(started);
    }

    void expectEveryRequestAccepted() {
        for (const auto& request : broker.requests())
            EXPECT_EQ(request.rejection, "") << request.path << " " << request.body;
    }

    TestBroker broker;
    std::unique_ptr<testsupport::EnrolledDevice> device;
    BrokerAuthenticationStore* store = nullptr; // the device's
};

TEST_P(SignInFlowTest, ReviewAndApproveOverTls) {
    broker.addChallenge("op-approve", challengeJson("ch-1", "DIGEST-1"));
    inspect("op-approve");
    ASSERT_TRUE(store->challenge()) << store->error().value_or("").toStdString();
    EXPECT_EQ(store->challenge()->context.workspaceLabel, "Finance");
    EXPECT_EQ(store->challenge()->expiresUnix, 1893456000u);
    EXPECT_EQ(store->currentOpaque(), "op-approve");
    EXPECT_EQ(store->status(), "Review every value before approving.");

    decide(true);
    EXPECT_EQ(store->status(), "Sign-in approved.");
    EXPECT_FALSE(store->error());
    EXPECT_FALSE(store->challenge());
    EXPECT_EQ(store->currentOpaque(), "");

    const auto decisions = broker.decisions();
    ASSERT_EQ(decisions.size(), 1u);
    EXPECT_EQ(decisions[0].action, "approve");
    EXPECT_EQ(decisions[0].opaque, "op-approve");
    const auto requests = broker.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/v1/authenticator/challenges/inspect");
    EXPECT_FALSE(requests[0].header("Idempotency-Key"));
    EXPECT_EQ(requests[1].path, "/v1/authenticator/challenges/approve");
    EXPECT_EQ(requests[1].header("Idempotency-Key"), decisions[0].idempotencyKey);
    expectEveryRequestAccepted();
}

TEST_P(SignInFlowTest, ReviewAndDenyOverTls) {
    broker.addChallenge("op-deny", challengeJson("ch-2", "DIGEST|with|bars"));
    inspect("op-deny", broker.baseURL() + "/"); // a trailing "/" still names the enrolled broker
    ASSERT_TRUE(store->challenge()) << store->error().value_or("").toStdString();
    decide(false);
    EXPECT_EQ(store->status(), "Sign-in denied.");
    EXPECT_EQ(broker.decisionFor("op-deny"), "deny");
    expectEveryRequestAccepted();
}

TEST_P(SignInFlowTest, BrokerRefusalsReachTheErrorTextAndTheChallengeStays) {
    broker.addChallenge("op-1", challengeJson("ch-1", "DIGEST-1"));
    inspect("op-1");
    ASSERT_TRUE(store->challenge());

    broker.replyNextWithError(409, {{"error", "This sign-in has expired."}});
    decide(true);
    EXPECT_EQ(store->error(), QString("This sign-in has expired."));
    EXPECT_EQ(store->challenge()->id, "ch-1");

    broker.replyNextWithText(502, "Bad gateway");
    decide(true);
    EXPECT_EQ(store->error(), QString("Broker request failed."));

    broker.replyNextEmpty204();
    decide(false);
    EXPECT_EQ(store->error(), QString("The broker's reply is not valid JSON."));
    EXPECT_EQ(store->challenge()->id, "ch-1");

    // The broker accepted none of them as a decision, so the next one goes through.
    decide(true);
    EXPECT_EQ(store->status(), "Sign-in approved.");
    EXPECT_FALSE(store->error());
    expectEveryRequestAccepted();
}

TEST_P(SignInFlowTest, AnUnknownSignInIsTheBrokersOwnError) {
    inspect("op-unknown");
    EXPECT_EQ(store->error(), QString("Unknown sign-in challenge."));
    EXPECT_FALSE(store->challenge());
    EXPECT_FALSE(store->busy());
}

TEST_P(SignInFlowTest, AReplyThatIsNotAChallengeIsTheDecodersError) {
    Json incomplete = challengeJson("ch-1", "D");
    incomplete["context"].erase("ip");
    broker.addChallenge("op-bad", incomplete);
    inspect("op-bad");
    EXPECT_EQ(store->error(),
              QString("The broker's sign-in challenge is not valid: \"context.ip\" is missing."));
    EXPECT_FALSE(store->challenge());
}

// A hardware-backed enrolment whose token now refuses the PIN: the sign-in says so, rather than
// taking the key for gone and calling the device not enrolled.
TEST_P(SignInFlowTest, AHardwareKeyThatCannotBeReachedIsTheError) {
    if (GetParam() != KeyKind::softHsm)
        return;
    platform::Pkcs11Config config = device->token->config();
    config.pinFile = device->token->directory() + "/wrong.pin";
    std::FILE* file = std::fopen(config.pinFile.c_str(), "w");
    std::fputs((device->token->userPin() + "0").c_str(), file);
    std::fclose(file);
    // The device's own store goes first: a token keeps this process logged in while any session is open.
    device->store.reset();
    store = nullptr;
    device->hardware.reset();
    platform::Pkcs11KeyStore refusing(config);
    BrokerAuthenticationStore broken(device->keychain, device->settings, refusing, *device->http,
                                     device->random);
    EXPECT_THROW(broken.checkEnrolled(), platform::HardwareKeyError);
    EXPECT_FALSE(broken.isEnrolled());

    broker.addChallenge("op-1", challengeJson("ch-1", "DIGEST-1"));
    testsupport::runTask(broken.inspect(broker.baseURL(), "op-1"));
    ASSERT_TRUE(broken.error());
    EXPECT_NE(broken.error()->toStdString().find("refused the PIN (CKR_PIN_INCORRECT)"), std::string::npos)
        << broken.error()->toStdString();
    EXPECT_TRUE(broker.requests().empty()); // nothing was signed, nothing sent
}

INSTANTIATE_TEST_SUITE_P(Keys, SignInFlowTest, testing::Values(KeyKind::legacy, KeyKind::softHsm),
                         [](const auto& testCase) {
                             return testCase.param == KeyKind::legacy ? "LegacyKey" : "SoftHsmKey";
                         });

TEST(SignInTrustTest, ABrokerCertificateFromAnotherCaIsRefused) {
    TestBroker broker;
    testsupport::TemporaryDirectory directory;
    const auto other = testsupport::TestCertificates::create(directory.path(), "other");

    platform::MemoryKeychain keychain;
    platform::MemorySettings settings;
    platform::UnavailableHardwareKeyStore hardware;
    platform::OpenSslRandom random;
    platform::NetworkHttpClient http(platform::HttpTrust{other.caCertificateFile.string()});
    BrokerAuthenticationStore store(keychain, settings, hardware, http, random);

    SecureBytes key = crypto::generateEd25519PrivateKey();
    broker.enrolDevice("tenant-1", "ios-1", DeviceKeyAlgorithm::ed25519, crypto::ed25519PublicKey(key));
    store.keys().savePrivateKey(key);
    settings.setString(broker::baseURLSetting, broker.baseURL());
    settings.setString(broker::tenantIdSetting, "tenant-1");
    settings.setString(broker::deviceIdSetting, "ios-1");
    broker.addChallenge("op-1", challengeJson("ch-1", "D"));

    testsupport::runTask(store.inspect(broker.baseURL(), "op-1"));
    ASSERT_TRUE(store.error());
    EXPECT_FALSE(store.error()->isEmpty());
    EXPECT_FALSE(store.challenge());
    EXPECT_FALSE(store.busy());
    EXPECT_TRUE(broker.requests().empty()); // refused during the handshake: no request reached it
}

} // namespace
