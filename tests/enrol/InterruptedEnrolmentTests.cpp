// Enrolments that do not run to their end: killed right after each of their steps (or while the
// broker holds their request), refused by settings that cannot be written, or overlapping with
// another enrolment of the same state directory. Each runs in a process of its own with the real
// backends (settings file, file keychain, SoftHSM2 token or the legacy key) against the test
// broker; afterwards the device must hold one whole enrolment, the earlier or the new one, whose
// key signs an approval the broker verifies, and no file of the keychain may be a leftover
// temporary copy of a key.
#include "FlowRunner.h"
#include "broker/BrokerAuthenticationStore.h"
#include "broker/BrokerEnrolment.h"
#include "broker/EnrolmentEndpoint.h"
#include "broker/Fixtures.h"
#include "broker/TestBroker.h"
#include "platform/crypto/Base64.h"
#include "platform/hardwarekeys/Pkcs11KeyStore.h"
#include "platform/hardwarekeys/UnavailableHardwareKeyStore.h"
#include "platform/http/NetworkHttpClient.h"
#include "platform/keychain/file/FileKeychain.h"
#include "platform/random/OpenSslRandom.h"
#include "platform/settings/QSettingsStore.h"
#include "softhsm/SoftHsmToken.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

using namespace kestrivane;
using namespace std::chrono_literals;
using broker::BrokerAuthenticationStore;
using testsupport::EnrolmentEndpoint;
using testsupport::percentEncoded;
using testsupport::TestBroker;

namespace {

enum class KeyKind { softHsm, legacy };

struct ChildRun {
    bool killed = false;
    int exitCode = -1;
    std::string out;
    std::string err;
};

class InterruptedEnrolmentFixture {
protected:
    void start(KeyKind kind) {
        kind_ = kind;
        if (kind == KeyKind::softHsm)
            token = std::make_unique<testsupport::SoftHsmToken>();
        environment = QProcessEnvironment::systemEnvironment();
        if (kind == KeyKind::legacy)
            environment.remove("KESTRIVANE_PKCS11_MODULE");
        environment.insert("KESTRIVANE_HOME", QString::fromStdString(home.path().string()));
        environment.insert("KESTRIVANE_KEYCHAIN", "file");
        environment.insert("KESTRIVANE_CA_FILE", QString::fromStdString(broker.caFile().string()));
    }

    std::unique_ptr<QProcess> launch(const std::string& tokenText,
                                     const std::vector<std::string>& options = {}) {
        endpoint.issueToken(tokenText);
        QStringList arguments{QString::fromStdString(enrolmentLink(tokenText))};
        for (const std::string& option : options)
            arguments << QString::fromStdString(option);
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment);
        process->start(ENROLMENT_CHILD_PATH, arguments);
        EXPECT_TRUE(process->waitForStarted());
        return process;
    }

    static ChildRun finish(QProcess& process) {
        // A bound, not a measurement: a child that never ends fails the test instead of hanging it.
        EXPECT_TRUE(process.waitForFinished(60'000));
        ChildRun run;
        run.killed = process.exitStatus() == QProcess::CrashExit;
        run.exitCode = run.killed ? -1 : process.exitCode();
        run.out = process.readAllStandardOutput().toStdString();
        run.err = process.readAllStandardError().toStdString();
        return run;
    }

    ChildRun enrol(const std::string& tokenText, const std::vector<std::string>& options = {}) {
        auto process = launch(tokenText, options);
        return finish(*process);
    }

    // Waits until the broker has received `count` enrolment requests.
    void awaitEnrolmentRequests(std::size_t count) {
        for (int i = 0; i < 600 && enrolmentRequests() < count; ++i)
            QThread::msleep(50);
        ASSERT_EQ(enrolmentRequests(), count);
    }

    std::size_t enrolmentRequests() const {
        std::size_t count = 0;
        for (const auto& request : broker.requests())
            count += request.path == EnrolmentEndpoint::path;
        return count;
    }

    std::string enrolmentLink(const std::string& tokenText) const {
        return "kestrivaneauth://device-enrolment?server_url=" + percentEncoded(broker.baseURL()) +
               "&token=" + tokenText + "&attestation_challenge=Y2hhbGxlbmdl";
    }

    std::optional<std::string> setting(const char* key) {
        platform::QSettingsStore settings(QString::fromStdString((home.path() / "settings.ini").string()));
        return settings.string(key);
    }

    // A store over what the children left, as the next run of the program sees it: enrolled, and
    // its key signs an approval that the broker verifies against the key it was given.
    void expectSignedApproval(const std::string& label) {
        SCOPED_TRACE(label);
        platform::QSettingsStore settings(QString::fromStdString((home.path() / "settings.ini").string()));
        platform::FileKeychain keychain(home.path() / "keychain");
        std::unique_ptr<platform::HardwareKeyStore> hardware;
        if (kind_ == KeyKind::softHsm)
            hardware = std::make_unique<platform::Pkcs11KeyStore>(token->config());
        else
            hardware = std::make_unique<platform::UnavailableHardwareKeyStore>();
        platform::NetworkHttpClient http(platform::HttpTrust{broker.caFile().string()});
        platform::OpenSslRandom random;
        BrokerAuthenticationStore store(keychain, settings, *hardware, http, random);
        EXPECT_TRUE(store.checkEnrolled());

        const std::string opaque = "op-" + std::to_string(++signIns_);
        broker.addChallenge(opaque, testsupport::challengeJson("ch-" + opaque, "DIGEST-" + opaque));
        testsupport::runStartedFlow(store, [&] {
            store.handle("kestrivaneauth://workspace-login?server_url=" + percentEncoded(broker.baseURL()) +
                         "&challenge=" + opaque);
        });
        ASSERT_TRUE(store.challenge()) << store.error().value_or("").toStdString();
        testsupport::runStartedFlow(store, [&] { store.decide(true); });
        EXPECT_FALSE(store.error()) << store.error()->toStdString();
        EXPECT_EQ(broker.decisionFor(opaque), "approve");
    }

    // Only the enrolled key is left: no legacy item beside it, and no key of the interrupted
    // enrolment (`pending`) on the token.
    void expectOneKeyLeft(const std::optional<std::string>& pending) {
        std::size_t items = 0;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(home.path() / "keychain", ec))
            items += entry.path().extension() == ".item";
        EXPECT_EQ(items, kind_ == KeyKind::legacy ? 1u : 0u);
        if (kind_ == KeyKind::softHsm && pending) {
            platform::Pkcs11KeyStore keys(token->config());
            EXPECT_EQ(keys.objectCount(broker::keyTag(*pending)), 0u) << *pending;
            const auto tag = crypto::base64Decode(setting(broker::secureEnclaveTagSetting).value_or(""));
            ASSERT_TRUE(tag);
            EXPECT_EQ(keys.objectCount(*tag), 2u); // the enrolled key pair
        }
    }

    // Every file of the file keychain is an item: no temporary file holds a copy of a key.
    void expectNoTemporaryFiles() {
        const auto directory = home.path() / "keychain";
        if (!std::filesystem::exists(directory))
            return;
        for (const auto& entry : std::filesystem::directory_iterator(directory)) {
            const std::string fileName = entry.path().filename().string();
            EXPECT_TRUE(fileName.ends_with(".item") && !fileName.starts_with(".")) << fileName;
        }
    }

    std::unique_ptr<testsupport::SoftHsmToken> token;
    TestBroker broker;
    EnrolmentEndpoint endpoint{broker};
    testsupport::TemporaryDirectory home;
    QProcessEnvironment environment;
    KeyKind kind_ = KeyKind::legacy;
    int signIns_ = 0;
};

struct KillCase {
    const char* name;
    std::optional<std::string> stopAfter; // none: killed while the broker holds the request
    bool newEnrolmentWins;
};

class KilledEnrolmentTest : public InterruptedEnrolmentFixture,
                            public testing::TestWithParam<std::tuple<KeyKind, KillCase>> {
protected:
    void SetUp() override { start(std::get<0>(GetParam())); }
};

TEST_P(KilledEnrolmentTest, LeavesTheEarlierOrTheNewEnrolmentWholeAndNoKeyCopy) {
    const KillCase& kill = std::get<1>(GetParam());
    const ChildRun earlier = enrol("tok-1");
    ASSERT_EQ(earlier.exitCode, 0) << earlier.err;
    const auto earlierDevice = setting(broker::deviceIdSetting);
    ASSERT_EQ(earlierDevice, "device-1");
    expectSignedApproval("the earlier enrolment");

    ChildRun interrupted;
    if (kill.stopAfter) {
        interrupted = enrol("tok-2", {"--stop-after", *kill.stopAfter});
    } else {
        broker.holdNext();
        auto process = launch("tok-2");
        awaitEnrolmentRequests(2);
        process->kill();
        interrupted = finish(*process);
        broker.releaseHeld();
    }
    ASSERT_TRUE(interrupted.killed) << interrupted.out << interrupted.err;

    EXPECT_EQ(setting(broker::deviceIdSetting), kill.newEnrolmentWins ? "device-2" : "device-1");
    expectSignedApproval(std::string("after a kill at ") + kill.name);
    expectNoTemporaryFiles();
    // The interrupted enrolment is noted as pending until a later one deletes what it made.
    const auto pending = setting(broker::pendingEnrolmentSetting);
    EXPECT_EQ(pending.has_value(), !kill.newEnrolmentWins);

    // And the next enrolment works as ever, and leaves one key: its own.
    const ChildRun next = enrol("tok-3");
    EXPECT_EQ(next.exitCode, 0) << next.err;
    ASSERT_FALSE(endpoint.accepted().empty());
    EXPECT_EQ(setting(broker::deviceIdSetting), endpoint.accepted().back().deviceId);
    EXPECT_FALSE(setting(broker::pendingEnrolmentSetting));
    expectSignedApproval("the enrolment after");
    expectOneKeyLeft(pending);
}

const KillCase killCases[] = {
    {"KeyMade", "keyMade", false},
    {"RequestHeld", std::nullopt, false},
    {"Replied", "replied", false},
    {"KeySaved", "keySaved", false},
    {"SettingsWritten", "settingsWritten", true},
    {"OldKeyDeleted", "oldKeyDeleted", true},
};

// A hardware-backed enrolment saves no key after the reply: it has no "keySaved" step.
std::vector<std::tuple<KeyKind, KillCase>> killRows() {
    std::vector<std::tuple<KeyKind, KillCase>> rows;
    for (const KeyKind kind : {KeyKind::softHsm, KeyKind::legacy})
        for (const KillCase& kill : killCases)
            if (kind == KeyKind::legacy || kill.stopAfter != std::optional<std::string>("keySaved"))
                rows.emplace_back(kind, kill);
    return rows;
}

INSTANTIATE_TEST_SUITE_P(EveryStep, KilledEnrolmentTest, testing::ValuesIn(killRows()), [](const auto& row) {
    return std::string(std::get<0>(row.param) == KeyKind::softHsm ? "SoftHsm" : "Legacy") +
           std::get<1>(row.param).name;
});

class OverlappingEnrolmentTest : public InterruptedEnrolmentFixture, public testing::TestWithParam<KeyKind> {
protected:
    void SetUp() override { start(GetParam()); }
};

// The second enrolment waits for the first and then runs whole: the device ends with the second's
// identifiers and key, never the identifiers of one and the key of the other.
TEST_P(OverlappingEnrolmentTest, TheSecondWaitsForTheFirst) {
    broker.holdNext();
    auto first = launch("tok-1");
    awaitEnrolmentRequests(1);
    auto second = launch("tok-2");
    QThread::msleep(500);
    EXPECT_EQ(enrolmentRequests(), 1u); // the second has not sent anything yet
    broker.releaseHeld();
    const ChildRun firstRun = finish(*first);
    const ChildRun secondRun = finish(*second);
    EXPECT_EQ(firstRun.exitCode, 0) << firstRun.err;
    EXPECT_EQ(secondRun.exitCode, 0) << secondRun.err;
    EXPECT_EQ(setting(broker::deviceIdSetting), "device-2");
    expectSignedApproval("after two overlapping enrolments");
}

TEST_P(OverlappingEnrolmentTest, TheSecondGivesUpAfterItsWaitAndChangesNothing) {
    broker.holdNext();
    auto first = launch("tok-1");
    awaitEnrolmentRequests(1);
    const ChildRun second = enrol("tok-2", {"--lock-wait-ms", "300"});
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_EQ(second.err, std::string(broker::enrolmentBusyMessage) + "\n");
    EXPECT_EQ(enrolmentRequests(), 1u);
    broker.releaseHeld();
    const ChildRun firstRun = finish(*first);
    EXPECT_EQ(firstRun.exitCode, 0) << firstRun.err;
    EXPECT_EQ(setting(broker::deviceIdSetting), "device-1");
    expectSignedApproval("after the first of two");
}

INSTANTIATE_TEST_SUITE_P(Keys, OverlappingEnrolmentTest, testing::Values(KeyKind::softHsm, KeyKind::legacy),
                         [](const auto& row) {
                             return row.param == KeyKind::softHsm ? "SoftHsm" : "Legacy";
                         });

// Settings that cannot be written (no file of this process may grow past 100 bytes; the legacy key
// item has 32): the enrolment fails after the broker accepted it, deletes its new key, and the
// earlier enrolment signs as before.
TEST(UnwritableSettingsTest, TheEarlierEnrolmentStillSigns) {
    struct Fixture : InterruptedEnrolmentFixture {
        using InterruptedEnrolmentFixture::enrol;
        using InterruptedEnrolmentFixture::expectNoTemporaryFiles;
        using InterruptedEnrolmentFixture::expectSignedApproval;
        using InterruptedEnrolmentFixture::home;
        using InterruptedEnrolmentFixture::setting;
        using InterruptedEnrolmentFixture::start;
    } fixture;
    fixture.start(KeyKind::legacy);
    const ChildRun earlier = fixture.enrol("tok-1");
    ASSERT_EQ(earlier.exitCode, 0) << earlier.err;
    const ChildRun refused = fixture.enrol("tok-2", {"--file-size-limit", "100"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, "The settings could not be saved.\n");
    EXPECT_EQ(fixture.setting(broker::deviceIdSetting), "device-1");
    fixture.expectSignedApproval("after settings that could not be written");
    fixture.expectNoTemporaryFiles();
    // The new key went again: the only key item left is the earlier enrolment's.
    std::size_t items = 0;
    for (const auto& entry : std::filesystem::directory_iterator(fixture.home.path() / "keychain"))
        items += entry.path().extension() == ".item";
    EXPECT_EQ(items, 1u);
}

} // namespace
