/*
 * Runs whole enrolments through the authentication store against a test broker over HTTPS, then
 * compares what the user sees, what the broker received and what is left in settings, keychain and
 * key store. One fixture wires the store to a chosen kind of device key, while wrappers record the
 * order of setting writes and the tags of new keys. A test starts the fixture, usually seeds an
 * earlier enrolment, issues a token, handles a link and checks the traces. Success has to replace
 * the earlier enrolment in one batch; failure has to leave its settings and key usable.
 */
#include "FlowRunner.h"
#include "broker/BrokerAuthenticationStore.h"
#include "broker/BrokerEnrolment.h"
#include "broker/EnrolmentEndpoint.h"
#include "broker/keys/DeviceKeyStoreSelection.h"
#include "broker/Fixtures.h"
#include "broker/TestBroker.h"
#include "platform/attestation/ScriptedAttestationService.h"
#include "platform/crypto/Base64.h"
#include "platform/crypto/Ed25519.h"
#include "platform/crypto/Hash.h"
#include "platform/deviceinfo/DeviceInfo.h"
#include "platform/hardwarekeys/Pkcs11KeyStore.h"
#include "platform/hardwarekeys/UnavailableHardwareKeyStore.h"
#include "platform/http/NetworkHttpClient.h"
#include "platform/keychain/memory/MemoryKeychain.h"
#include "platform/random/OpenSslRandom.h"
#include "platform/settings/MemorySettings.h"
#include "platform/settings/QSettingsStore.h"
#include "softhsm/SoftHsmToken.h"
#include "tpm/TestTpm.h"

#include <QCoreApplication>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

using namespace kestrivane;
using namespace kestrivane::broker;
using platform::AttestationError;
using platform::ScriptedAttestationService;
using testsupport::challengeJson;
using testsupport::EnrolmentEndpoint;
using testsupport::percentEncoded;
using testsupport::TestBroker;

namespace {

// softHsm: a configured SoftHSM2 token; tpm: the device-key selection on a computer whose TPM
// answers (the software TPM), with a fresh tpm2-pkcs11 store in which the enrolment makes our
// token; legacy: no hardware-backed key store.
enum class KeyKind { softHsm, tpm, legacy };

// The result becomes part of a test name, so it may hold only letters, digits and underscores and
// must differ for each kind.
std::string keyName(KeyKind kind) {
    return kind == KeyKind::softHsm ? "SoftHsm" : kind == KeyKind::tpm ? "Tpm" : "Legacy";
}

// Settings that remember the order in which they were written.
class RecordingSettings final : public platform::Settings {
public:
    // Reads are passed on without a log entry, so the log holds writes alone and can be compared
    // as a whole.
    std::optional<std::string> string(std::string_view key) const override { return values.string(key); }
    void setString(std::string_view key, std::string_view value) override {
        log.push_back("set " + std::string(key));
        values.setString(key, value);
    }
    void remove(std::string_view key) override {
        log.push_back("remove " + std::string(key));
        values.remove(key);
    }
    // A batch becomes a single log line, such as "apply set a remove b", in the order of its
    // changes. That lets a test tell one joint write from several separate ones, which would each
    // leave a line.
    void apply(std::span<const platform::SettingChange> changes) override {
        std::string batch = "apply";
        for (const auto& change : changes)
            batch += (change.value ? " set " : " remove ") + change.key;
        log.push_back(batch);
        if (unwritable)
            throw platform::SettingsError(platform::settingsErrorDomain, 4,
                                          "The settings could not be saved.");
        values.apply(changes);
    }
    std::unique_ptr<platform::SettingsLock> tryLock() override { return values.tryLock(); }

    // Public so that a test can seed or alter a setting directly, without leaving an entry in the
    // log.
    platform::MemorySettings values;
    std::vector<std::string> log;
    bool unwritable = false;
};

// The real key store underneath, with the tags of the keys made through it.
class TagRecordingKeyStore final : public platform::HardwareKeyStore {
public:
    explicit TagRecordingKeyStore(std::unique_ptr<platform::HardwareKeyStore> store) : store_(std::move(store)) {}
    Bytes create(std::span<const std::uint8_t> tag) override {
        // The tag is recorded only after the store has made the key. If create() throws, nothing
        // is recorded, so the list names keys that really existed at some time.
        Bytes made = store_->create(tag);
        created.emplace_back(tag.begin(), tag.end());
        return made;
    }
    bool find(std::span<const std::uint8_t> tag) override { return store_->find(tag); }
    // Removing a key leaves its tag in the list. The tests need that, because they later ask the
    // store whether each recorded key is gone.
    void remove(std::span<const std::uint8_t> tag) override { store_->remove(tag); }
    Bytes sign(std::span<const std::uint8_t> tag, std::span<const std::uint8_t> message) override {
        return store_->sign(tag, message);
    }
    std::string backendName() const override { return store_->backendName(); }
    bool configured() const override { return store_->configured(); }

    std::vector<Bytes> created;

private:
    std::unique_ptr<platform::HardwareKeyStore> store_;
};

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// What a failed enrolment writes: the note that it is making a key, and its removal.
const std::vector<std::string> pendingNoteOnly = {"set brokerPendingEnrolment",
                                                  "remove brokerPendingEnrolment"};

// One device wired to real backends: HTTPS through Qt to the test broker and a P-256 key on a
// SoftHSM2 token or the legacy key; the keychain, the settings, the attestation service and the
// device facts are doubles.
class EnrolmentFixture {
protected:
    // Builds the parts in the order in which they depend on each other: token or TPM, key store,
    // HTTP client, and last the store under test, which is given references to the others. Code
    // that uses store, such as earlierEnrolment(), has to come after this call.
    void start(KeyKind kind) {
        kind_ = kind;
        if (kind == KeyKind::softHsm) {
            token = std::make_unique<testsupport::SoftHsmToken>();
            // The wrapper is put around the key store of each kind, so the tests can read
            // hardware->created without asking which kind is running.
            hardware = std::make_unique<TagRecordingKeyStore>(std::make_unique<platform::Pkcs11KeyStore>(token->config()));
        } else if (kind == KeyKind::tpm) {
            tpm.emplace();
            // The environment is set before the selection runs, and the PKCS#11 module variable is
            // removed so that a module configured on the test machine cannot influence which store
            // is chosen. The object must be kept for as long as the variables are needed.
            tpmEnvironment = tpm->reach(tpmStore.path().string());
            tpmEnvironment->unset("KESTRIVANE_PKCS11_MODULE");
            DeviceKeyStoreSelection selection = selectDeviceKeyStore(keychain, random);
            EXPECT_EQ(selection.kind, DeviceKeyStoreKind::tpm) << selection.notice.value_or("");
            EXPECT_TRUE(selection.tpm);
            hardware = std::make_unique<TagRecordingKeyStore>(std::move(selection.store));
        } else {
            // This store makes no keys, so created stays empty and the enrolment uses the Ed25519
            // key in the keychain.
            hardware = std::make_unique<TagRecordingKeyStore>(std::make_unique<platform::UnavailableHardwareKeyStore>());
        }
        // The client is given the test broker's own CA file, since its certificate is not one a
        // system would trust by default.
        http = std::make_unique<platform::NetworkHttpClient>(platform::HttpTrust{broker.caFile().string()});
        store = std::make_unique<BrokerAuthenticationStore>(keychain, settings, *hardware, *http, random, attestation,
                                                            device);
    }

    // The store goes first because it works on the key store, and the key store goes before the
    // token that holds its keys. The environment is reset last, when nothing that was set up under
    // it is left.
    void stop() {
        store.reset();
        hardware.reset();
        token.reset();
        tpmEnvironment.reset();
    }

    // Looks into the keychain double directly and gives nothing if no PIN was ever saved, which is
    // what the kinds without a TPM expect.
    std::optional<std::string> tpmPin() const {
        return keychain.peek({platform::KeychainItemClass::genericPassword, legacyKeyService(), tpmPinAccount});
    }

    // What an earlier enrolment left, to see what a new one replaces or keeps.
    void earlierEnrolment() {
        // Written to the inner settings, so these values do not show up in the log that the tests
        // compare.
        settings.values.setString(baseURLSetting, "https://old.example");
        settings.values.setString(tenantIdSetting, "old-tenant");
        settings.values.setString(deviceIdSetting, "old-device");
        settings.values.setString(keyAlgorithmSetting, ed25519Algorithm);
        // The tag names a hardware key that was never made. The key that belongs to this enrolment
        // is the Ed25519 one saved below, as the algorithm setting says.
        settings.values.setString(secureEnclaveTagSetting, crypto::base64Encode(Bytes{'o', 'l', 'd'}));
        settings.values.setString(appAttestKeyIdSetting, "old-attestation-key");
        earlierKey = crypto::generateEd25519PrivateKey();
        store->keys().savePrivateKey(earlierKey);
    }

    // The token and the server are percent-encoded here but the challenge is inserted as given, so
    // a caller must encode it: "abc%21" arrives as "abc!". An empty server is a value of its own
    // and is sent as empty; only a missing one is replaced by the test broker's address, with a
    // trailing slash added.
    std::string enrolmentLink(const std::string& tokenText, const std::string& challenge,
                              std::optional<std::string> server = {}) {
        return "kestrivaneauth://device-enrolment?server_url=" + percentEncoded(server.value_or(broker.baseURL() + "/")) +
               "&token=" + percentEncoded(tokenText) + "&attestation_challenge=" + challenge;
    }

    void handle(const std::string& link) {
        testsupport::runStartedFlow(*store, [&] { store->handle(link); });
    }

    // Returns copies, filtered by path, because the broker also records the requests for reviews
    // and decisions. A later request does not change a list already taken.
    std::vector<testsupport::RecordedRequest> enrolmentRequests() const {
        std::vector<testsupport::RecordedRequest> found;
        for (auto& request : broker.requests())
            if (request.path == EnrolmentEndpoint::path)
                found.push_back(request);
        return found;
    }

    // Every key made by the enrolments of the test is gone again.
    void expectCreatedKeysDeleted() {
        // Without this check the loop below would pass with an empty list and prove nothing. The
        // legacy kind makes no hardware key, so there an empty list is right.
        if (kind_ != KeyKind::legacy) {
            EXPECT_FALSE(hardware->created.empty());
        }
        // Covers each key made since the test began, not just the last one, so this cannot be used
        // after an enrolment in the same test has succeeded and kept its key.
        for (const Bytes& tag : hardware->created)
            EXPECT_FALSE(hardware->find(tag)) << text(tag);
    }

    // The attestation key identifier has its own flag because some failures remove it while the
    // rest of the earlier enrolment stays. With false the setting has to be absent, not merely
    // different.
    void expectEarlierEnrolmentKept(bool attestationKeyKept) {
        EXPECT_EQ(settings.string(baseURLSetting), "https://old.example");
        EXPECT_EQ(settings.string(tenantIdSetting), "old-tenant");
        EXPECT_EQ(settings.string(deviceIdSetting), "old-device");
        EXPECT_EQ(settings.string(keyAlgorithmSetting), ed25519Algorithm);
        EXPECT_EQ(settings.string(secureEnclaveTagSetting), crypto::base64Encode(Bytes{'o', 'l', 'd'}));
        EXPECT_EQ(settings.string(appAttestKeyIdSetting),
                  attestationKeyKept ? std::optional<std::string>("old-attestation-key") : std::nullopt);
        const auto key = store->keys().loadPrivateKey();
        ASSERT_TRUE(key);
        // Comparing the key itself matters, since a replaced key would still load but would no
        // longer fit the stored device identifier.
        EXPECT_TRUE(*key == earlierKey);
    }

    TestBroker broker;
    // Takes the broker in its initialiser, so it must stay declared after it.
    EnrolmentEndpoint endpoint{broker};
    platform::MemoryKeychain keychain;
    RecordingSettings settings;
    platform::OpenSslRandom random;
    ScriptedAttestationService attestation;
    // Fixed facts, so the device name, system version and application version in the request can
    // be compared with literals.
    platform::FixedDeviceInfo device{"desk-7", "Debian GNU/Linux 12 (bookworm)", "0.1.0"};
    std::unique_ptr<testsupport::SoftHsmToken> token;
    std::optional<testsupport::TestTpm> tpm;
    testsupport::TemporaryDirectory tpmStore;
    std::unique_ptr<testsupport::ScopedEnvironment> tpmEnvironment;
    std::unique_ptr<TagRecordingKeyStore> hardware;
    std::unique_ptr<platform::NetworkHttpClient> http;
    // Declared after the key store and the HTTP client so that it is destroyed before them even if
    // stop() was never reached.
    std::unique_ptr<BrokerAuthenticationStore> store;
    SecureBytes earlierKey;
    KeyKind kind_ = KeyKind::legacy;
};

struct SuccessCase {
    KeyKind key;
    bool attestationSupported;
};

class EnrolmentTest : public EnrolmentFixture, public testing::TestWithParam<SuccessCase> {
protected:
    void SetUp() override {
        attestation.setSupported(GetParam().attestationSupported);
        start(GetParam().key);
    }
    void TearDown() override { stop(); }
};

// Follows one device from the link to signed decisions. It starts with an earlier enrolment in
// place, so the same run also shows that the old settings are replaced and the old keys are
// removed.
TEST_P(EnrolmentTest, EnrolsOverTlsThenReviewsApprovesAndDeniesWithTheNewKey) {
    // SoftHSM and the TPM share their expectations; they differ only in the PIN check further
    // down.
    const bool hardwareBacked = GetParam().key != KeyKind::legacy;
    const bool attested = GetParam().attestationSupported;
    earlierEnrolment();
    // Drops whatever the seeding may have logged, because the log is compared as a whole below.
    settings.log.clear();
    endpoint.issueToken("tok-1");
    // Unsupported attestation never looks at the challenge, so a malformed one does not matter.
    const std::string challenge = attested ? "Y2hhbGxlbmdlLWJ5dGVz" : "not%20Base64%21";
    handle(enrolmentLink("tok-1", challenge));

    EXPECT_EQ(store->status(), "This device is enrolled for signed Kestrivane approvals.");
    EXPECT_FALSE(store->error()) << store->error()->toStdString();
    EXPECT_FALSE(store->busy());
    EXPECT_TRUE(store->isEnrolled());

    // The request: the body, its posture and the attestation.
    const auto requests = enrolmentRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].rejection, "");
    EXPECT_TRUE(requests[0].header("Idempotency-Key"));
    const Json body = requests[0].json();
    const std::string deviceId = body["device_id"];
    EXPECT_EQ(deviceId.rfind("linux-", 0), 0u);
    // "linux-" has 6 characters and the UUID 36.
    EXPECT_EQ(deviceId.size(), 42u);
    EXPECT_EQ(body["enrolment_token"], "tok-1");
    EXPECT_EQ(body["device_name"], "desk-7");
    EXPECT_EQ(body["platform"], "linux");
    EXPECT_EQ(body["key_algorithm"], hardwareBacked ? "ecdsa_p256_sha256" : "ed25519");
    const std::string publicKeyText = body["public_key"];
    // Base64 without fill needs one character for each started group of six bits. An uncompressed
    // P-256 point has 65 bytes or 520 bits, which makes 87 characters; an Ed25519 key has 32 bytes
    // or 256 bits, which makes 43.
    EXPECT_EQ(publicKeyText.size(), hardwareBacked ? 87u : 43u);
    const auto publicKey = crypto::base64urlDecode(publicKeyText);
    ASSERT_TRUE(publicKey);
    if (hardwareBacked) {
        // 0x04 is the first byte of an uncompressed elliptic-curve point.
        EXPECT_EQ((*publicKey)[0], 0x04);
    }
    EXPECT_EQ(body["security_posture"]["self_reported_hardware_backed"], hardwareBacked);
    EXPECT_EQ(body["security_posture"]["os_version"], "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(body["security_posture"]["app_version"], "0.1.0");
    EXPECT_EQ(body.contains("attestation_key_id"), attested);
    EXPECT_EQ(body.contains("attestation_object"), attested);
    if (attested) {
        ASSERT_EQ(attestation.generateKeyCalls(), 1u);
        ASSERT_EQ(attestation.attestCalls().size(), 1u);
        const std::string keyId = attestation.attestCalls()[0].keyId;
        // The hash must be taken over the decoded challenge and not over its Base64 text.
        const auto expectedHash = crypto::sha256(*crypto::base64urlDecode("Y2hhbGxlbmdlLWJ5dGVz"));
        EXPECT_TRUE(std::equal(expectedHash.begin(), expectedHash.end(),
                               attestation.attestCalls()[0].clientDataHash.begin()));
        // The identifier travels in URL-safe form, while the settings keep exactly the text that
        // the service returned. Both forms are checked, because later calls to the service need
        // the original text.
        EXPECT_EQ(body["attestation_key_id"], crypto::base64urlEncode(*crypto::base64Decode(keyId)));
        EXPECT_EQ(crypto::base64urlDecode(body["attestation_object"].get<std::string>()),
                  ScriptedAttestationService::defaultObject(keyId, attestation.attestCalls()[0].clientDataHash));
        EXPECT_EQ(settings.string(appAttestKeyIdSetting), keyId);
    } else {
        EXPECT_EQ(attestation.generateKeyCalls(), 0u);
        // The earlier enrolment had stored an identifier, so an unattested one has to remove it;
        // otherwise it would be taken for part of the new enrolment.
        EXPECT_EQ(settings.string(appAttestKeyIdSetting), std::nullopt);
    }

    // The pending note before the key is made, then the settings, all in one batch, and the keys.
    const std::vector<std::string> order = {
        "set brokerPendingEnrolment",
        std::string("apply") +
            (hardwareBacked ? " set brokerSecureEnclaveTag" : " remove brokerSecureEnclaveTag") +
            " set brokerKeyAlgorithm" +
            (attested ? " set brokerAppAttestKeyId" : " remove brokerAppAttestKeyId") +
            " set brokerBaseURL set brokerTenantId set brokerDeviceId" +
            (hardwareBacked ? " remove brokerLegacyKeyAccount" : " set brokerLegacyKeyAccount") +
            " remove brokerPendingEnrolment set brokerRetiredKeyTag set brokerRetiredKeyAccount",
        // once the earlier enrolment's keys are deleted
        "apply remove brokerRetiredKeyTag remove brokerRetiredKeyAccount"};
    // The pending note disappears in the same batch that writes the new settings, so the settings
    // never show a finished enrolment that is still pending. That batch also notes the old key's
    // tag and account, and the last entry clears them. If the process ended between the two, the
    // notes would still name the keys left to delete.
    EXPECT_EQ(settings.log, order);
    EXPECT_EQ(settings.string(baseURLSetting), broker.baseURL()); // the link's trailing "/" trimmed
    EXPECT_EQ(settings.string(tenantIdSetting), "tenant-1");
    EXPECT_EQ(settings.string(deviceIdSetting), "device-1"); // the broker's, not the one sent
    EXPECT_EQ(settings.string(keyAlgorithmSetting), hardwareBacked ? "ecdsa_p256_sha256" : "ed25519");
    if (hardwareBacked) {
        // "!" is outside the Base64 alphabet, so a missing setting gives no tag and stops the test
        // at the next line.
        const auto tag = crypto::base64Decode(settings.string(secureEnclaveTagSetting).value_or("!"));
        ASSERT_TRUE(tag);
        // The tag ends in the identifier that the device made and sent, not in "device-1", which
        // the broker assigned and which the settings keep. The two must not be mixed up when a key
        // is looked up.
        EXPECT_EQ(text(*tag), BrokerAuthenticationStore::secureEnclaveTagPrefix() + deviceId);
        EXPECT_TRUE(hardware->find(*tag));
        EXPECT_FALSE(store->keys().loadPrivateKey()); // the earlier legacy key is gone
    } else {
        EXPECT_EQ(settings.string(secureEnclaveTagSetting), std::nullopt);
        const auto key = store->keys().loadPrivateKey();
        ASSERT_TRUE(key);
        EXPECT_EQ(key->size(), 32u);
        // Deriving the public key from the stored private key proves that the saved key is the one
        // the broker was told about.
        EXPECT_EQ(crypto::ed25519PublicKey(*key), *publicKey);
    }
    // The enrolment made our TPM token, whose PIN is kept next to the legacy key's item.
    if (GetParam().key == KeyKind::tpm) {
        const auto pin = tpmPin();
        ASSERT_TRUE(pin);
        EXPECT_EQ(pin->size(), 32u);
        // The token PIN must stay on the device, so no request body may contain it.
        for (const auto& request : broker.requests())
            EXPECT_EQ(request.body.find(*pin), std::string::npos) << request.path;
    } else {
        EXPECT_FALSE(tpmPin());
    }

    // The broker kept the key: a review, an approval and a denial are signed with it.
    broker.addChallenge("op-approve", challengeJson("ch-1", "DIGEST-1"));
    broker.addChallenge("op-deny", challengeJson("ch-2", "DIGEST-2"));
    // The address has no trailing slash here, matching the trimmed form that the enrolment stored.
    const std::string signIn =
        "kestrivaneauth://workspace-login?server_url=" + percentEncoded(broker.baseURL()) + "&challenge=";
    handle(signIn + "op-approve");
    // Handling the link only loads the challenge for review; nothing is approved until decide() is
    // called. The assertion stops the test here because the next line reads through the optional.
    ASSERT_TRUE(store->challenge()) << store->error().value_or("").toStdString();
    EXPECT_EQ(store->challenge()->id, "ch-1");
    EXPECT_EQ(store->status(), "Review every value before approving.");
    testsupport::runStartedFlow(*store, [&] { store->decide(true); });
    EXPECT_EQ(store->status(), "Sign-in approved.");
    EXPECT_EQ(broker.decisionFor("op-approve"), "approve");

    handle(signIn + "op-deny");
    ASSERT_TRUE(store->challenge()) << store->error().value_or("").toStdString();
    testsupport::runStartedFlow(*store, [&] { store->decide(false); });
    EXPECT_EQ(store->status(), "Sign-in denied.");
    EXPECT_EQ(broker.decisionFor("op-deny"), "deny");
    // Looks at the whole exchange once more, so a signed request that the broker turned down
    // cannot hide behind a correct status text.
    for (const auto& request : broker.requests())
        EXPECT_EQ(request.rejection, "") << request.path;
}

// Each of the three key kinds runs with and without attestation, which gives six cases.
INSTANTIATE_TEST_SUITE_P(Keys, EnrolmentTest,
                         testing::Values(SuccessCase{KeyKind::softHsm, true}, SuccessCase{KeyKind::softHsm, false},
                                         SuccessCase{KeyKind::tpm, true}, SuccessCase{KeyKind::tpm, false},
                                         SuccessCase{KeyKind::legacy, true}, SuccessCase{KeyKind::legacy, false}),
                         [](const auto& row) {
                             return keyName(row.param.key) +
                                    (row.param.attestationSupported ? "Attested" : "Unattested");
                         });

// The rows of the failure table, with either kind of key.
class EnrolmentFailureTest : public EnrolmentFixture, public testing::TestWithParam<KeyKind> {
protected:
    // start() comes first because the seeding saves a key through the store. The token is issued
    // once for the whole test, so several attempts in one test may use it.
    void SetUp() override {
        start(GetParam());
        earlierEnrolment();
        endpoint.issueToken("tok");
    }
    void TearDown() override { stop(); }

    // Runs one enrolment expected to fail with `message`, and checks what every failure shares.
    void expectFailure(const std::string& link, const std::string& message) {
        // A known status is set before the attempt, so a flow that wrote any status before failing
        // would be noticed. Since the key check covers all keys recorded so far, calling this
        // several times in a test checks the earlier attempts again.
        store->setStatus("Earlier status.");
        handle(link);
        EXPECT_EQ(store->error(), QString::fromStdString(message));
        EXPECT_EQ(store->status(), "Earlier status.");
        EXPECT_FALSE(store->busy());
        expectCreatedKeysDeleted();
    }

    const std::string challenge = "Y2hhbGxlbmdl";
};

// The address is judged before the flow starts, so not even the busy flag may change. The shared
// failure helper does not fit here: for the hardware kinds it demands that a key was made, and
// here none may be.
TEST_P(EnrolmentFailureTest, AnAddressThatFailsTheRuleChangesOnlyTheError) {
    int busyChanges = 0;
    QObject::connect(store.get(), &BrokerAuthenticationStore::busyChanged, [&] { ++busyChanges; });
    // The rows are plain HTTP, an empty address, an address with a user name and one without a
    // scheme. The error text is the same for all four.
    for (const std::string server : {"http://127.0.0.1:1", "", "https://user@broker.example", "broker.example"}) {
        handle(enrolmentLink("tok", challenge, server));
        EXPECT_EQ(store->error(), QString("A valid HTTPS Kestrivane Broker address is required.")) << server;
    }
    EXPECT_EQ(busyChanges, 0);
    EXPECT_TRUE(hardware->created.empty());
    EXPECT_TRUE(broker.requests().empty());
    EXPECT_EQ(attestation.generateKeyCalls(), 0u);
    expectEarlierEnrolmentKept(true);
}

// "abc%21" decodes to "abc!", which is not Base64. For the hardware kinds the failure helper also
// expects a key to have been made and deleted, so the challenge is refused only after the device
// key exists.
TEST_P(EnrolmentFailureTest, AChallengeThatDoesNotDecodeFailsWhenAttestationIsSupported) {
    expectFailure(enrolmentLink("tok", "abc%21"), "The broker supplied an invalid device-attestation challenge.");
    EXPECT_EQ(attestation.generateKeyCalls(), 0u);
    EXPECT_TRUE(broker.requests().empty());
    expectEarlierEnrolmentKept(true);
}

TEST_P(EnrolmentFailureTest, KeyGenerationErrorsKeepTheStoredAttestationKey) {
    // First the service reports an error, whose text has to reach the user unchanged; then it
    // answers with neither value nor error, which gets a message of its own.
    attestation.willAnswerGenerateKey({std::nullopt, AttestationError("Attest", 3, "The service is unavailable.")});
    expectFailure(enrolmentLink("tok", challenge), "The service is unavailable.");
    attestation.willAnswerGenerateKey({std::nullopt, std::nullopt});
    expectFailure(enrolmentLink("tok", challenge), "Apple App Attest did not return a usable device attestation.");
    EXPECT_TRUE(attestation.attestCalls().empty());
    EXPECT_TRUE(broker.requests().empty());
    // No new attestation key came into being, so the stored identifier stays.
    expectEarlierEnrolmentKept(true);
}

// Here the service has already returned a new key identifier when the attestation fails. From that
// point on a failure removes the stored identifier, though the rest of the earlier enrolment
// stays.
TEST_P(EnrolmentFailureTest, AttestationErrorsRemoveTheStoredAttestationKey) {
    attestation.willAnswerAttestKey({std::nullopt, AttestationError("Attest", 4, "The key could not be attested.")});
    expectFailure(enrolmentLink("tok", challenge), "The key could not be attested.");
    expectEarlierEnrolmentKept(false);

    // The first failure removed the identifier, so it is put back; otherwise the second half could
    // not show that it is removed again.
    settings.values.setString(appAttestKeyIdSetting, "old-attestation-key");
    attestation.willAnswerAttestKey({std::nullopt, std::nullopt});
    expectFailure(enrolmentLink("tok", challenge), "Apple App Attest did not return a usable device attestation.");
    expectEarlierEnrolmentKept(false);
    EXPECT_TRUE(broker.requests().empty());
}

TEST_P(EnrolmentFailureTest, AKeyIdentifierThatIsNotBase64RemovesTheStoredAttestationKey) {
    // An identifier that cannot be decoded cannot be re-encoded for the request, so it is reported
    // like an unusable answer and the broker is never contacted.
    attestation.willAnswerGenerateKey({std::string("not base64!"), std::nullopt});
    expectFailure(enrolmentLink("tok", challenge), "Apple App Attest did not return a usable device attestation.");
    EXPECT_TRUE(broker.requests().empty());
    expectEarlierEnrolmentKept(false);
}

TEST_P(EnrolmentFailureTest, AUrlSafeKeyIdentifierIsSentReencodedAndKeptAsReturned) {
    // The text stands for the bytes FB FF BF. In the URL-safe alphabet these are "-_-_" again, so
    // the request and the settings show the same text here, unlike an identifier that came in the
    // standard alphabet.
    attestation.willAnswerGenerateKey({std::string("-_-_"), std::nullopt});
    handle(enrolmentLink("tok", challenge));
    EXPECT_FALSE(store->error()) << store->error()->toStdString();
    ASSERT_EQ(enrolmentRequests().size(), 1u);
    EXPECT_EQ(enrolmentRequests()[0].json()["attestation_key_id"], "-_-_");
    EXPECT_EQ(settings.string(appAttestKeyIdSetting), "-_-_");
}

// Takes the flow forward one answer at a time to see what the user sees in between: the old status
// and the old error remain until the enrolment has ended.
TEST_P(EnrolmentFailureTest, WhileItWaitsBusyIsOnAndTheEarlierTextsStay) {
    store->setStatus("Earlier status.");
    store->setError(QString("Earlier error."));
    attestation.setDelivery(ScriptedAttestationService::Delivery::held);
    {
        QEventLoop loop;
        // Calling quit() before exec() has no effect, so this wait relies on the busy flag
        // changing from within the event loop and not during handle(). The block ends the loop's
        // life, and with it the connection, before the flag changes back.
        QObject::connect(store.get(), &BrokerAuthenticationStore::busyChanged, &loop, &QEventLoop::quit);
        store->handle(enrolmentLink("tok", challenge));
        loop.exec(); // the enrolment has started and waits for the attestation service
    }
    EXPECT_TRUE(store->busy());
    EXPECT_EQ(store->status(), "Earlier status.");
    EXPECT_EQ(store->error(), QString("Earlier error."));
    EXPECT_EQ(attestation.generateKeyCalls(), 1u);

    attestation.deliverHeld(); // the key identifier, handed over through the event queue
    // One turn of the event queue takes the flow from the key identifier to the second request,
    // which the service holds back as well.
    QCoreApplication::processEvents();
    EXPECT_TRUE(store->busy());
    EXPECT_EQ(attestation.attestCalls().size(), 1u);
    testsupport::runStartedFlow(*store, [&] { attestation.deliverHeld(); }); // the attestation, then the broker
    EXPECT_FALSE(store->busy());
    EXPECT_EQ(store->status(), "This device is enrolled for signed Kestrivane approvals.");
    EXPECT_FALSE(store->error());
}

// An empty challenge is still a challenge: it is hashed as zero bytes and the enrolment goes on,
// while malformed text is refused.
TEST_P(EnrolmentFailureTest, AnEmptyChallengeIsAttestedForTheHashOfNoBytes) {
    handle(enrolmentLink("tok", ""));
    EXPECT_FALSE(store->error()) << store->error()->toStdString();
    ASSERT_EQ(attestation.attestCalls().size(), 1u);
    const auto emptyHash = crypto::sha256({});
    EXPECT_TRUE(std::equal(emptyHash.begin(), emptyHash.end(), attestation.attestCalls()[0].clientDataHash.begin()));
    EXPECT_TRUE(store->isEnrolled());
}

TEST_P(EnrolmentFailureTest, BrokerFailuresDeleteTheNewKeyAndEveryAttemptIsNew) {
    // Without attestation the only failures left are the broker's, and each attempt reaches it.
    attestation.setSupported(false);
    // A JSON body with an "error" member supplies the text that the user sees; the plain-text
    // reply below does not, so the general message takes its place.
    broker.replyNextWithError(403, {{"error", "The enrolment token has expired."}});
    expectFailure(enrolmentLink("tok", challenge), "The enrolment token has expired.");
    broker.replyNextWithText(500, "Internal error");
    expectFailure(enrolmentLink("tok", challenge), "Broker request failed.");
    // 204 is a success status without a body, so this attempt fails on the missing reply. Its
    // exact text is left open. The comparison with the general message also shows that the error
    // is not simply the one left over from the attempt before.
    broker.replyNextEmpty204();
    handle(enrolmentLink("tok", challenge));
    EXPECT_TRUE(store->error());
    EXPECT_NE(store->error(), QString("Broker request failed."));
    expectCreatedKeysDeleted();
    // The broker's own refusal of a token it never issued.
    expectFailure(enrolmentLink("never-issued", challenge), "The enrolment token is not valid.");
    expectEarlierEnrolmentKept(true);

    // Each attempt made its own device identifier (and so its own key tag).
    std::set<std::string> deviceIds;
    for (const auto& request : enrolmentRequests())
        deviceIds.insert(request.json()["device_id"].get<std::string>());
    // The four attempts are the 403, the 500, the 204 and the token that was never issued. A
    // repeated identifier would make the set smaller than 4.
    EXPECT_EQ(deviceIds.size(), 4u);
    if (GetParam() != KeyKind::legacy) {
        EXPECT_EQ(std::set<Bytes>(hardware->created.begin(), hardware->created.end()).size(), 4u);
    }
}

// Without both identifiers as strings no request could be signed: a failure that keeps the
// earlier enrolment and deletes the new key.
TEST_P(EnrolmentFailureTest, AReplyWithoutIdentifiersIsAFailureThatKeepsTheEarlierEnrolment) {
    attestation.setSupported(false);
    // The rows cover a number in place of a string, each identifier missing, a null, an empty
    // object and an array. All are sent with status 200, so the content alone decides.
    const Json replies[] = {
        Json{{"tenant_id", 42}, {"device_id", "d1"}},
        Json{{"tenant_id", "t1"}},
        Json{{"device_id", "d1"}},
        Json{{"tenant_id", "t1"}, {"device_id", nullptr}},
        Json::object(),
        Json::array(),
    };
    for (const Json& reply : replies) {
        // Cleared for each row, so the comparison below sees the writes of this attempt only. A
        // log without an "apply" entry means the new enrolment never reached the settings.
        settings.log.clear();
        broker.replyNext(TestBroker::Answer::json(200, reply));
        expectFailure(
            enrolmentLink("tok", challenge),
            "The broker's enrolment reply has no tenant and device identifiers, so the device was not "
            "enrolled.");
        EXPECT_EQ(settings.log, pendingNoteOnly) << reply.dump();
        expectEarlierEnrolmentKept(true);
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, EnrolmentFailureTest, testing::Values(KeyKind::softHsm, KeyKind::tpm, KeyKind::legacy),
                         [](const auto& row) { return keyName(row.param); });

// The legacy key cannot be saved after the broker accepted it: nothing is persisted.
class LegacySaveFailureTest : public EnrolmentFixture, public testing::Test {
protected:
    void SetUp() override { start(KeyKind::legacy); }
    void TearDown() override { stop(); }
};

// The broker has already accepted the device when the local save fails, so the two sides disagree.
// The device still has to report the error and go on as if the enrolment had not happened.
TEST_F(LegacySaveFailureTest, ReportsTheKeychainErrorAndPersistsNothing) {
    earlierEnrolment();
    attestation.setSupported(false);
    endpoint.issueToken("tok");
    keychain.failCalls(platform::MemoryKeychain::Call::add, -25299);
    std::string expected;
    // Provokes the failure once directly to learn its text, which the enrolment then has to report
    // word for word. The caller sees the code -50 and not the -25299 that the keychain double was
    // told to return.
    try {
        store->keys().savePrivateKey(SecureBytes(32));
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.domain(), "OSStatus");
        EXPECT_EQ(error.code(), -50);
        expected = error.description();
    }
    ASSERT_FALSE(expected.empty());
    keychain.clearFailures();
    store->keys().savePrivateKey(earlierKey); // the save above replaced nothing, but be sure
    keychain.failCalls(platform::MemoryKeychain::Call::add, -25299);
    // The direct saves above may have written settings too, so the log starts afresh for the
    // enrolment.
    settings.log.clear();

    handle(enrolmentLink("tok", "c"));
    EXPECT_EQ(store->error(), QString::fromStdString(expected));
    EXPECT_FALSE(store->busy());
    EXPECT_EQ(endpoint.accepted().size(), 1u); // the broker has accepted the enrolment
    EXPECT_EQ(settings.log, pendingNoteOnly);
}

} // namespace

namespace {

// A hardware key store that is configured but cannot be used: the enrolment stops with the cause
// and never falls back to a software key that the user did not ask for.
struct BrokenStore {
    const char* name;
    // Changes the configuration that the key store will be built from; the token itself keeps
    // working, so the altered entry is the only cause of the failure.
    std::function<void(platform::Pkcs11Config&, const testsupport::SoftHsmToken&)> breakIt;
    const char* cause; // part of the message
};

void writeText(const std::string& path, const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    std::fputs(text.c_str(), file);
    std::fclose(file);
}

const BrokenStore brokenStores[] = {
    {"WrongPin",
     [](platform::Pkcs11Config& c, const testsupport::SoftHsmToken& t) {
         c.pinFile = t.directory() + "/wrong.pin";
         // The right PIN with a "0" added is certain to differ from it, and the separate file
         // leaves the token's own PIN file as it was.
         writeText(c.pinFile, t.userPin() + "0\n");
     },
     "refused the PIN (CKR_PIN_INCORRECT)"},
    {"MissingPinFile",
     [](platform::Pkcs11Config& c, const testsupport::SoftHsmToken& t) {
         c.pinFile = t.directory() + "/absent.pin";
     },
     "(KESTRIVANE_PKCS11_PIN_FILE) of the hardware key token could not be read"},
    {"WrongTokenLabel",
     [](platform::Pkcs11Config& c, const testsupport::SoftHsmToken&) { c.tokenLabel = "other"; },
     "\"other\" (KESTRIVANE_PKCS11_TOKEN) was not found"},
    {"NotAModule",
     [](platform::Pkcs11Config& c, const testsupport::SoftHsmToken& t) { c.modulePath = t.pinFile(); },
     "(KESTRIVANE_PKCS11_MODULE) could not be loaded"},
};

class BrokenHardwareStoreTest : public EnrolmentFixture, public testing::TestWithParam<BrokenStore> {
protected:
    // Does the work of start() itself, because the configuration has to be changed before the key
    // store is built from it. The earlier enrolment can still be seeded, since its key is in the
    // keychain and not on the token.
    void SetUp() override {
        token = std::make_unique<testsupport::SoftHsmToken>();
        platform::Pkcs11Config config = token->config();
        GetParam().breakIt(config, *token);
        kind_ = KeyKind::softHsm;
        hardware = std::make_unique<TagRecordingKeyStore>(std::make_unique<platform::Pkcs11KeyStore>(config));
        http = std::make_unique<platform::NetworkHttpClient>(platform::HttpTrust{broker.caFile().string()});
        store = std::make_unique<BrokerAuthenticationStore>(keychain, settings, *hardware, *http, random,
                                                            attestation, device);
        attestation.setSupported(false);
        earlierEnrolment();
        endpoint.issueToken("tok");
    }
    void TearDown() override { stop(); }
};

TEST_P(BrokenHardwareStoreTest, EnrolmentStopsWithTheCauseAndSendsNothing) {
    handle(enrolmentLink("tok", "Y2hhbGxlbmdl"));
    ASSERT_TRUE(store->error());
    const std::string error = store->error()->toStdString();
    // rfind() with position 0 tests whether the message begins with this text; the cause from the
    // table follows somewhere after it.
    EXPECT_EQ(
        error.rfind("The hardware key store could not make the device key, so the device was not enrolled: ",
                    0),
        0u)
        << error;
    EXPECT_NE(error.find(GetParam().cause), std::string::npos) << error;
    // The message may name the file or the token but not the PIN. In the wrong-PIN row the text
    // tried is the real PIN plus a digit, so this search would find that one too.
    EXPECT_EQ(error.find(token->userPin()), std::string::npos);
    // The key is made before anything is sent, so the broker never learns of an enrolment whose
    // key could not be made, and the token is not used up.
    EXPECT_TRUE(enrolmentRequests().empty());
    expectEarlierEnrolmentKept(true);
}

INSTANTIATE_TEST_SUITE_P(Causes, BrokenHardwareStoreTest, testing::ValuesIn(brokenStores),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
