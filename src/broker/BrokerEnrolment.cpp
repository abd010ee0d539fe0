#include "broker/BrokerEnrolment.h"

#include "broker/AppAttest.h"
#include "broker/BrokerAuthenticationError.h"
#include "broker/BrokerAuthenticationStore.h"
#include "broker/BrokerClient.h"
#include "platform/crypto/Base64.h"
#include "platform/crypto/Ed25519.h"
#include "platform/deviceinfo/DeviceInfo.h"
#include "platform/settings/Settings.h"

#include <cctype>
#include <exception>
#include <utility>

namespace kestrivane::broker {

namespace {

const platform::DeviceInfo& thisDevice() {
    static const platform::SystemDeviceInfo device;
    return device;
}

void setOrRemove(platform::Settings& settings, const char* key, const Json& reply, const char* member) {
    const auto found = reply.find(member);
    if (found != reply.end() && found->is_string())
        settings.setString(key, found->get<std::string>());
    else
        settings.remove(key);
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

QCoro::Task<> BrokerAuthenticationStore::enrol(std::string server, std::string token,
                                               std::string attestationChallenge) {
    // 1. Nothing starts for an address the broker rule refuses; `busy` is not touched.
    const std::optional<BrokerURL> baseURL = safeBaseURL(server);
    if (!baseURL) {
        setError(QString::fromUtf8(invalidBrokerAddressMessage));
        co_return;
    }

    setBusy(true);
    // Set while the new hardware-backed key exists and no setting names it yet: a failure then
    // deletes it again, so that a failed enrolment leaves no key of its own behind.
    std::optional<Bytes> createdTag;
    try {
        const std::string deviceId = makeDeviceIdentifier(random_);
        const Bytes tag = keyTag(deviceId);

        // A new signing key: hardware-backed where the key store can make one, else the legacy
        // Ed25519 key, whose private bytes stay in memory until the broker has accepted it.
        std::string algorithm;
        Bytes publicKey;
        std::optional<SecureBytes> legacyKey;
        try {
            DeviceKeys::CreatedKey created = keys_.createSecureEnclaveKey(tag);
            createdTag = std::move(created.tag);
            publicKey = std::move(created.publicKey);
            algorithm = ecdsaP256Algorithm;
        } catch (const std::exception&) {
            // Not a failure: a device without a usable hardware key store enrols with the legacy key.
            legacyKey = crypto::generateEd25519PrivateKey();
            publicKey = crypto::ed25519PublicKey(*legacyKey);
            algorithm = ed25519Algorithm;
        }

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
        const Json reply = co_await request(std::move(address), std::move(path), std::move(body), true);

        // The broker has accepted the key: make it the device's, then record the enrolment, in
        // this order.
        if (legacyKey) {
            keys_.savePrivateKey(*legacyKey);
            settings_.remove(secureEnclaveTagSetting);
        } else {
            settings_.setString(secureEnclaveTagSetting, crypto::base64Encode(*createdTag));
            // From here the settings name the new key, so it stays whatever happens next.
            createdTag.reset();
            keys_.deleteLegacyPrivateKey();
        }
        settings_.setString(keyAlgorithmSetting, algorithm);
        if (attestationKeyId)
            settings_.setString(appAttestKeyIdSetting, *attestationKeyId);
        else
            settings_.remove(appAttestKeyIdSetting);
        settings_.setString(baseURLSetting, storedBaseURL(*baseURL));
        setOrRemove(settings_, tenantIdSetting, reply, "tenant_id");
        setOrRemove(settings_, deviceIdSetting, reply, "device_id");

        setStatus(QString::fromUtf8(enrolledStatus));
        setError(std::nullopt);
        setBusy(false);
        co_return;
    } catch (const std::exception& failure) {
        if (createdTag)
            keys_.deleteSecureEnclaveKey(*createdTag);
        setError(describe(failure));
    }
    setBusy(false);
}

} // namespace kestrivane::broker
