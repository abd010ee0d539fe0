#include "broker/BrokerEnrolment.h"

#include "broker/AppAttest.h"
#include "broker/BrokerAuthenticationError.h"
#include "broker/BrokerAuthenticationStore.h"
#include "broker/BrokerClient.h"
#include "platform/crypto/Base64.h"
#include "platform/crypto/Ed25519.h"
#include "platform/deviceinfo/DeviceInfo.h"
#include "platform/settings/Settings.h"

#include <QCoroTimer>
#include <QTimer>
#include <cctype>
#include <chrono>
#include <exception>
#include <utility>

namespace kestrivane::broker {

namespace {

const platform::DeviceInfo& thisDevice() {
    static const platform::SystemDeviceInfo device;
    return device;
}

// What an enrolment records, as the one batch of settings that replaces the earlier enrolment's.
struct EnrolmentRecord {
    std::optional<std::string> tag; // Base64 of the hardware-backed key's tag; none for the legacy key
    std::string algorithm;
    std::optional<std::string> attestationKeyId;
    std::string baseURL;
    std::string tenantId;
    std::string deviceId;
    std::optional<std::string> legacyAccount; // none for a hardware-backed key
    std::optional<std::string> retiredTag;    // the replaced enrolment's keys, to delete next
    std::optional<std::string> retiredAccount;
};

std::vector<platform::SettingChange> enrolmentSettings(EnrolmentRecord record) {
    return {
        {secureEnclaveTagSetting, std::move(record.tag)},
        {keyAlgorithmSetting, std::move(record.algorithm)},
        {appAttestKeyIdSetting, std::move(record.attestationKeyId)},
        {baseURLSetting, std::move(record.baseURL)},
        {tenantIdSetting, std::move(record.tenantId)},
        {deviceIdSetting, std::move(record.deviceId)},
        {legacyKeyAccountSetting, std::move(record.legacyAccount)},
        {pendingEnrolmentSetting, std::nullopt},
        {retiredKeyTagSetting, std::move(record.retiredTag)},
        {retiredKeyAccountSetting, std::move(record.retiredAccount)},
    };
}

// clang 14 cannot add the fuzzers' coverage counters to some coroutines ("Cannot represent a
// difference across sections"); such a coroutine is left out of the coverage, and only of that.
#if defined(__clang__)
#define KESTRIVANE_NO_COVERAGE __attribute__((no_sanitize("coverage")))
#else
#define KESTRIVANE_NO_COVERAGE
#endif

// The enrolment lock of the state directory, once the enrolment holding it has let it go; throws
// EnrolmentError when it is still held after `wait`. Checks every 50 ms, the event loop free.
KESTRIVANE_NO_COVERAGE QCoro::Task<std::unique_ptr<platform::SettingsLock>>
lockForEnrolment(platform::Settings& settings, std::chrono::milliseconds wait) {
    std::unique_ptr<platform::SettingsLock> lock = settings.tryLock();
    const auto giveUp = std::chrono::steady_clock::now() + wait;
    while (!lock) {
        if (std::chrono::steady_clock::now() >= giveUp)
            throw EnrolmentError(enrolmentBusyMessage);
        QTimer pause;
        pause.setSingleShot(true);
        pause.start(std::chrono::milliseconds(50));
        co_await pause;
        lock = settings.tryLock();
    }
    co_return lock;
}

} // namespace

std::string makeDeviceIdentifier(platform::RandomSource& random) {
    std::string uuid = BrokerClient::makeIdempotencyKey(random);
    for (char& c : uuid)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return deviceIdentifierPrefix + uuid;
}

Bytes keyTag(std::string_view deviceIdentifier) {
    const std::string text = secureEnclaveTagPrefix() + std::string(deviceIdentifier);
    return Bytes(text.begin(), text.end());
}

Json enrolmentBody(const EnrolmentFacts& facts) {
    const bool hardwareBacked = facts.keyAlgorithm == ecdsaP256Algorithm;
    Json posture = Json::object();
    posture["self_reported_hardware_backed"] = hardwareBacked;
    posture["self_reported_strongbox_backed"] = false;
    posture["os_version"] = facts.osVersion;
    posture["security_patch_level"] = "";
    posture["app_version"] = facts.appVersion;
    posture["attestation_verified"] = false;

    Json body = Json::object();
    body["enrolment_token"] = facts.token;
    body["device_id"] = facts.deviceId;
    body["device_name"] = facts.deviceName;
    body["platform"] = devicePlatform;
    body["key_algorithm"] = facts.keyAlgorithm;
    body["public_key"] = crypto::base64urlEncode(facts.publicKey);
    body["security_posture"] = std::move(posture);
    return body;
}

void addAttestation(Json& body, std::span<const std::uint8_t> keyIdBytes, std::span<const std::uint8_t> object) {
    body["attestation_key_id"] = crypto::base64urlEncode(keyIdBytes);
    body["attestation_object"] = crypto::base64urlEncode(object);
}

std::optional<Bytes> attestationKeyIdBytes(std::string_view keyId) {
    if (auto bytes = crypto::base64Decode(keyId))
        return bytes;
    return crypto::base64urlDecode(keyId);
}

BrokerAuthenticationStore::BrokerAuthenticationStore(platform::Keychain& keychain, platform::Settings& settings,
                                                     platform::HardwareKeyStore& hardware, platform::HttpClient& http,
                                                     platform::RandomSource& random,
                                                     platform::AttestationService& attestation,
                                                     const platform::DeviceInfo& deviceInfo, Clock clock,
                                                     QObject* parent)
    : BrokerAuthenticationStore(keychain, settings, hardware, http, random, std::move(clock), parent) {
    appAttest_ = AppAttest(attestation, *this);
    deviceInfo_ = &deviceInfo;
}

QCoro::Task<std::string> BrokerAuthenticationStore::generateAppAttestKey() {
    return appAttest_.generateAppAttestKey();
}

QCoro::Task<Bytes> BrokerAuthenticationStore::attestAppKey(std::string keyId,
                                                           platform::ClientDataHash clientDataHash) {
    return appAttest_.attestAppKey(std::move(keyId), clientDataHash);
}

void BrokerAuthenticationStore::recordEnrolment(const ReplyJson& reply, const NewEnrolment& enrolment,
                                                std::optional<Bytes>& createdTag,
                                                std::optional<std::string>& savedAccount) {
    // Without both identifiers no request could be signed: that is no enrolment, and the
    // earlier one stays as it was.
    const auto tenant = reply.find("tenant_id");
    const auto brokerDevice = reply.find("device_id");
    if (tenant == reply.end() || !tenant->is_string() || brokerDevice == reply.end() ||
        !brokerDevice->is_string())
        throw EnrolmentError(enrolmentReplyWithoutIdsMessage);

    // The broker has accepted the key. The new legacy key goes under its own account; the
    // earlier key stays where it is, named by the settings, until they name the new one.
    std::string newLegacyAccount;
    if (enrolment.legacyKey) {
        newLegacyAccount = legacyKeyAccount(enrolment.deviceId);
        keys_.addPrivateKey(newLegacyAccount, *enrolment.legacyKey);
        savedAccount = newLegacyAccount;
        if (enrolmentStepHook_)
            enrolmentStepHook_(EnrolmentStep::keySaved);
    }

    // Every setting of the enrolment in one replacement of the settings file: the earlier
    // enrolment's until here, the new one's from here, never a mix.
    const std::vector<platform::SettingChange> changes = enrolmentSettings(EnrolmentRecord{
        createdTag ? std::optional<std::string>(crypto::base64Encode(*createdTag)) : std::nullopt,
        enrolment.algorithm, enrolment.attestationKeyId, enrolment.baseURL, tenant->get<std::string>(),
        brokerDevice->get<std::string>(),
        enrolment.legacyKey ? std::optional<std::string>(newLegacyAccount) : std::nullopt,
        enrolment.oldTagText, enrolment.oldLegacyAccount});
    settings_.apply(changes);
    // From here the settings name the new key, so it stays whatever happens next.
    createdTag.reset();
    savedAccount.reset();
    if (enrolmentStepHook_)
        enrolmentStepHook_(EnrolmentStep::settingsWritten);

    // Only now the earlier enrolment's keys go: its hardware-backed key, and its legacy item
    // (for a hardware-backed enrolment, any legacy item).
    if (const auto oldTag =
            enrolment.oldTagText ? crypto::base64Decode(*enrolment.oldTagText) : std::nullopt) {
        if (*oldTag != enrolment.tag)
            keys_.deleteSecureEnclaveKey(*oldTag);
    }
    if (enrolment.oldLegacyAccount != newLegacyAccount)
        keys_.deleteLegacyPrivateKey(enrolment.oldLegacyAccount);
    try {
        const platform::SettingChange done[] = {{retiredKeyTagSetting, std::nullopt},
                                                {retiredKeyAccountSetting, std::nullopt}};
        settings_.apply(done);
    } catch (const std::exception&) {
        // The enrolment stands; the next one deletes the retired keys again, which is harmless.
    }
    if (enrolmentStepHook_)
        enrolmentStepHook_(EnrolmentStep::oldKeyDeleted);
}

void BrokerAuthenticationStore::deleteUnrecordedKeys(const std::string& deviceId,
                                                     const std::optional<std::string>& recordedTagText,
                                                     const std::string& recordedLegacyAccount) {
    const Bytes tag = keyTag(deviceId);
    const auto recordedTag = recordedTagText ? crypto::base64Decode(*recordedTagText) : std::nullopt;
    if (!recordedTag || *recordedTag != tag)
        keys_.deleteSecureEnclaveKey(tag);
    const std::string account = legacyKeyAccount(deviceId);
    if (account != recordedLegacyAccount)
        keys_.deleteLegacyPrivateKey(account);
}

QCoro::Task<> BrokerAuthenticationStore::enrol(std::string server, std::string token,
                                               std::string attestationChallenge) {
    // 1. Nothing starts for an address the broker rule refuses; `busy` is not touched.
    const std::optional<BrokerURL> baseURL = safeBaseURL(server);
    if (!baseURL) {
        setError(QString::fromUtf8(invalidBrokerAddressMessage));
        co_return;
    }

    setBusy(true);
    // The new key, while no setting names it yet: a failure deletes it again, so that a failed
    // enrolment leaves no key of its own behind.
    std::optional<Bytes> createdTag;
    std::optional<std::string> savedAccount;
    bool pendingWritten = false;
    try {
        // One enrolment at a time per state directory, across processes: two that overlap would
        // each write half of the settings and keep one key.
        std::chrono::milliseconds wait = enrolmentLockWait_;
        std::unique_ptr<platform::SettingsLock> lock = co_await lockForEnrolment(settings_, wait);

        // The earlier enrolment, read before anything is made or sent: settings that cannot be
        // read end the enrolment here, and its key is deleted only once the new one is recorded.
        const std::optional<std::string> oldTagText = settings_.string(secureEnclaveTagSetting);
        const std::string oldLegacyAccount = keys_.currentLegacyKeyAccount();

        const std::string deviceId = makeDeviceIdentifier(random_);
        const Bytes tag = keyTag(deviceId);

        // The keys of an enrolment cut short before it recorded them go first; then this one is
        // noted as pending before it makes a key, so that the next enrolment can do the same
        // should this one be cut short too.
        if (const auto pending = settings_.string(pendingEnrolmentSetting))
            deleteUnrecordedKeys(*pending, oldTagText, oldLegacyAccount);
        // And the keys of an enrolment that an interrupted one replaced, unless they are in use.
        if (const auto retiredTag = settings_.string(retiredKeyTagSetting);
            retiredTag && retiredTag != oldTagText) {
            if (const auto bytes = crypto::base64Decode(*retiredTag))
                keys_.deleteSecureEnclaveKey(*bytes);
        }
        if (const auto retiredAccount = settings_.string(retiredKeyAccountSetting);
            retiredAccount && *retiredAccount != oldLegacyAccount)
            keys_.deleteLegacyPrivateKey(*retiredAccount);
        settings_.setString(pendingEnrolmentSetting, deviceId);
        pendingWritten = true;

        // A new signing key under a name of its own: hardware-backed where the key store can make
        // one, else the legacy Ed25519 key, whose private bytes stay in memory until the broker
        // has accepted it. A store that is configured and fails is an error: quietly using a
        // software key instead would give the broker less than the user set up.
        std::string algorithm;
        Bytes publicKey;
        std::optional<SecureBytes> legacyKey;
        try {
            DeviceKeys::CreatedKey created = keys_.createSecureEnclaveKey(tag);
            createdTag = std::move(created.tag);
            publicKey = std::move(created.publicKey);
            algorithm = ecdsaP256Algorithm;
        } catch (const std::exception& failure) {
            if (keys_.hardwareKeyStoreConfigured())
                throw EnrolmentError(
                    "The hardware key store could not make the device key, so the device was "
                    "not enrolled: " +
                    describe(failure).toStdString());
            legacyKey = crypto::generateEd25519PrivateKey();
            publicKey = crypto::ed25519PublicKey(*legacyKey);
            algorithm = ed25519Algorithm;
        }
        if (enrolmentStepHook_)
            enrolmentStepHook_(EnrolmentStep::keyMade);

        const platform::DeviceInfo& device = deviceInfo_ ? *deviceInfo_ : thisDevice();
        Json body = enrolmentBody(EnrolmentFacts{token, deviceId, device.deviceName(), algorithm, publicKey,
                                                 device.systemVersion(), device.appVersion()});

        // Attestation only where the device offers it; the challenge is not even looked at
        // otherwise.
        std::optional<std::string> attestationKeyId;
        if (appAttest_.isSupported()) {
            const platform::ClientDataHash hash = clientDataHash(attestationChallenge);
            std::string keyId = co_await generateAppAttestKey();
            std::vector<std::uint8_t> object;
            try {
                object = co_await attestAppKey(keyId, hash);
            } catch (...) {
                settings_.remove(appAttestKeyIdSetting);
                throw;
            }
            const auto keyIdBytes = attestationKeyIdBytes(keyId);
            if (!keyIdBytes) {
                settings_.remove(appAttestKeyIdSetting);
                throw BrokerAuthenticationError::appAttestUnavailable();
            }
            addAttestation(body, *keyIdBytes, object);
            attestationKeyId = std::move(keyId);
        }

        // Arguments as named locals: g++ 12 mishandles temporaries inside a co_await expression.
        std::string path = enrolmentPath;
        BrokerURL address = *baseURL;
        const ReplyJson reply = co_await request(std::move(address), std::move(path), std::move(body), true);
        if (enrolmentStepHook_)
            enrolmentStepHook_(EnrolmentStep::replied);

        recordEnrolment(reply,
                        NewEnrolment{deviceId, tag, algorithm, legacyKey ? &*legacyKey : nullptr,
                                     attestationKeyId, std::string(storedBaseURL(*baseURL)), oldTagText,
                                     oldLegacyAccount},
                        createdTag, savedAccount);

        setStatus(QString::fromUtf8(enrolledStatus));
        setError(std::nullopt);
        setBusy(false);
        co_return;
    } catch (const std::exception& failure) {
        if (createdTag)
            keys_.deleteSecureEnclaveKey(*createdTag);
        if (savedAccount)
            keys_.deleteLegacyPrivateKey(*savedAccount);
        // Its keys are deleted (as far as the store lets them be), so nothing is pending any more.
        if (pendingWritten) {
            try {
                settings_.remove(pendingEnrolmentSetting);
            } catch (const std::exception&) {
                // Left for the next enrolment, which deletes what it names.
            }
        }
        setError(describe(failure));
    }
    setBusy(false);
}

} // namespace kestrivane::broker
