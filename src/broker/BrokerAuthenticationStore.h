#pragma once

#include "broker/AppAttest.h"
#include "broker/BrokerChallenge.h"
#include "broker/BrokerClient.h"
#include "broker/BrokerEnrolment.h"
#include "broker/BrokerJson.h"
#include "broker/keys/DeviceKeys.h"
#include "common/SecureBytes.h"
#include "platform/attestation/LinuxAttestationService.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QVariant>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrivane::platform {
class DeviceInfo;
class HardwareKeyStore;
class HttpClient;
class Keychain;
class RandomSource;
class Settings;
} // namespace kestrivane::platform

namespace kestrivane::broker {

// The wall clock the signed requests take their timestamps from; passed in so tests can fix it.
using Clock = std::function<std::chrono::system_clock::time_point()>;
Clock systemClock();

// Persisted enrolment settings (the key choice's two live in DeviceKeys.h). All are strings,
// written only by an enrolment.
inline constexpr const char* baseURLSetting = "brokerBaseURL"; // without leading or trailing "/"
inline constexpr const char* tenantIdSetting = "brokerTenantId";
inline constexpr const char* deviceIdSetting = "brokerDeviceId";
inline constexpr const char* appAttestKeyIdSetting = "brokerAppAttestKeyId";

// A broker address as kept under baseURLSetting: as given, without leading or trailing "/". The
// enrolment writes this form and a review compares a link's address in it, so that a trailing
// "/" on either side does not count.
std::string_view storedBaseURL(const BrokerURL& address);

inline constexpr const char* noPendingSignInStatus = "No pending Kestrivane sign-in.";
inline constexpr const char* reviewStatus = "Review every value before approving.";
inline constexpr const char* approvedStatus = "Sign-in approved.";
inline constexpr const char* deniedStatus = "Sign-in denied.";
inline constexpr const char* brokerMismatchMessage =
    "The QR code does not match the enrolled Kestrivane Broker.";

inline constexpr const char* challengesPath = "/v1/authenticator/challenges/";
inline constexpr std::size_t nonceByteCount = 24;

// The app's one broker object: the sign-in state screens show (challenge under review, status
// text, busy flag, error text), the enrolment test, and the broker flows.
//
// Main thread only. The flows are QCoro tasks that suspend only on the HTTP exchange and resume
// on the main thread before touching any state; nothing serialises them, and whichever finishes
// last leaves its values. The platform services are passed in; the helpers built on them (device
// keys, HTTP exchange) are collaborators the store owns. Construction reads nothing.
//
// Link handling (`handle`) and device enrolment (`enrol`) build on the same collaborators and
// publish through the same setters.
class BrokerAuthenticationStore : public QObject {
    Q_OBJECT
    // The challenge as a map of its fields (camel-case names), or undefined when there is none.
    Q_PROPERTY(QVariant challenge READ challengeValue NOTIFY challengeChanged)
    Q_PROPERTY(QString status READ status WRITE setStatus NOTIFY statusChanged)
    Q_PROPERTY(bool busy READ busy WRITE setBusy NOTIFY busyChanged)
    // The error text, or undefined when there is none (an empty text is an error too).
    Q_PROPERTY(QVariant error READ errorValue WRITE setErrorValue NOTIFY errorChanged)
    // Computed afresh on every read; every enrolment ends by turning `busy` off, which is when
    // the answer can have changed.
    Q_PROPERTY(bool enrolled READ isEnrolled NOTIFY busyChanged)

public:
    BrokerAuthenticationStore(platform::Keychain& keychain, platform::Settings& settings,
                              platform::HardwareKeyStore& hardware, platform::HttpClient& http,
                              platform::RandomSource& random, Clock clock = systemClock(),
                              QObject* parent = nullptr);
    // The same, with the enrolment's attestation service and device facts; the constructor above
    // uses this platform's (no attestation service, this host's facts). Both must outlive the store.
    BrokerAuthenticationStore(platform::Keychain& keychain, platform::Settings& settings,
                              platform::HardwareKeyStore& hardware, platform::HttpClient& http,
                              platform::RandomSource& random, platform::AttestationService& attestation,
                              const platform::DeviceInfo& deviceInfo, Clock clock = systemClock(),
                              QObject* parent = nullptr);
    ~BrokerAuthenticationStore() override;

    // Published state. Any code may assign it; each change is signalled once.
    const std::optional<BrokerChallenge>& challenge() const { return challenge_; }
    void setChallenge(std::optional<BrokerChallenge> challenge);
    const QString& status() const { return status_; }
    void setStatus(const QString& status);
    bool busy() const { return busy_; }
    void setBusy(bool busy);
    const std::optional<QString>& error() const { return error_; }
    void setError(std::optional<QString> error);

    // Opaque reference of the challenge under review; empty when none is.
    const std::string& currentOpaque() const { return currentOpaque_; }

    // Account of the legacy key's keychain item, and the prefix of every hardware-backed key tag.
    static constexpr const char* keyAccount = broker::keyAccount;
    static std::string secureEnclaveTagPrefix() { return broker::secureEnclaveTagPrefix(); }

    // Whether the device is enrolled: base address, tenant and device identifiers stored, and
    // the key the settings name present (the hardware-backed key when the algorithm is
    // "ecdsa_p256_sha256" with a readable tag, else the legacy key). False, too, when the
    // settings cannot be read.
    Q_INVOKABLE bool isEnrolled();

    // Takes a link opened into the app or scanned: refuses it through `error` (and nothing else),
    // or starts the enrolment or the sign-in review it asks for, after this call has returned.
    void handle(const std::string& url);
    void handle(const char* url) { handle(std::string(url)); }
    Q_INVOKABLE void handle(const QString& url);

    // Enrols the device with the broker: a new device key, an attestation where the device
    // offers one, the enrolment request, then the settings. Reports through the published state.
    QCoro::Task<> enrol(std::string server, std::string token, std::string attestationChallenge);
    // The attestation service's new key identifier, and its attestation of that key for a hash.
    QCoro::Task<std::string> generateAppAttestKey();
    QCoro::Task<Bytes> attestAppKey(std::string keyId, platform::ClientDataHash clientDataHash);

    // Reviews a sign-in: checks the link's broker against the enrolled one, fetches the
    // challenge with a signed "inspect" and publishes it. Reports through the published state.
    QCoro::Task<> inspect(std::string server, std::string opaque);
    // Starts the decision on the challenge under review (after this call returns); does nothing
    // when there is none.
    Q_INVOKABLE void decide(bool approve);
    // Sends the signed "approve" or "deny" and publishes the outcome.
    QCoro::Task<> sendDecision(BrokerChallenge challenge, std::string opaque, bool approve);
    // Signs "action|opaque|digest|timestamp|nonce" with the device key and posts the seven-member
    // body to challengesPath + action. Throws: userAuthenticationRequiredError() without tenant or
    // device identifier, platform::RandomError when no nonce could be drawn, the signing error,
    // or the exchange's error; in the first three cases nothing was signed or sent.
    QCoro::Task<ReplyJson> signedRequest(BrokerURL baseURL, std::string opaque, std::string digest,
                                         std::string action);
    // The HTTP exchange (BrokerClient::request).
    QCoro::Task<ReplyJson> request(BrokerURL baseURL, std::string path, Json body, bool mutation);
    // That many bytes from the secure random source; throws platform::RandomError.
    SecureBytes randomData(std::size_t count);
    // Signs with the enrolled device key (DeviceKeys::sign).
    Bytes sign(std::span<const std::uint8_t> message);

    // Called at each step of an enrolment, on the main thread, once the step is done; for tests
    // that stop the process there. None by default.
    void setEnrolmentStepHook(std::function<void(EnrolmentStep)> hook) {
        enrolmentStepHook_ = std::move(hook);
    }
    // How long an enrolment waits for one that holds the state directory (enrolmentLockWait).
    void setEnrolmentLockWait(std::chrono::milliseconds wait) { enrolmentLockWait_ = wait; }
    // The time-outs of every exchange with the broker (60 seconds each by default).
    void setRequestTimeouts(std::chrono::milliseconds idle, std::chrono::milliseconds total) {
        client_.setTimeouts(idle, total);
    }

    // Whether the device is enrolled, like isEnrolled(), but a device key that could not be
    // looked for (a hardware key token that refused the PIN, say) and settings that cannot be
    // read throw their error instead of answering "no".
    bool checkEnrolled();

    DeviceKeys& keys() { return keys_; }
    platform::Settings& defaults() { return settings_; }

    QVariant challengeValue() const;
    QVariant errorValue() const;
    void setErrorValue(const QVariant& error);

signals:
    void challengeChanged();
    void statusChanged();
    void busyChanged();
    void errorChanged();

private:
    // The text a failed flow publishes: our own errors carry their user-facing description;
    // anything else (out of memory, a library's own exception) still ends the flow with a message.
    static QString describe(const std::exception& failure);

    void setCurrentOpaque(std::string opaque) { currentOpaque_ = std::move(opaque); }

    // What an enrolment has made by the time the broker accepted it, and what it replaces.
    struct NewEnrolment {
        std::string deviceId;
        Bytes tag;
        std::string algorithm;
        const SecureBytes* legacyKey = nullptr; // the legacy key's bytes, for a legacy enrolment
        std::optional<std::string> attestationKeyId;
        std::string baseURL; // as stored
        std::optional<std::string> oldTagText;
        std::string oldLegacyAccount;
    };
    // The enrolment's steps after the broker's reply: the identifiers checked, the new legacy key
    // saved under its own account, every setting in one batch, then the earlier keys deleted.
    // Clears `createdTag` and `savedAccount` once the settings name the new key.
    // Deletes the keys an enrolment with `deviceId` may have made, unless the settings name them.
    void deleteUnrecordedKeys(const std::string& deviceId, const std::optional<std::string>& recordedTagText,
                              const std::string& recordedLegacyAccount);
    void recordEnrolment(const ReplyJson& reply, const NewEnrolment& enrolment,
                         std::optional<Bytes>& createdTag, std::optional<std::string>& savedAccount);

    platform::Settings& settings_;
    platform::RandomSource& random_;
    Clock clock_;
    DeviceKeys keys_;
    BrokerClient client_;
    AppAttest appAttest_{platform::linuxAttestationService(), *this};
    const platform::DeviceInfo* deviceInfo_ = nullptr; // none: this host's
    std::function<void(EnrolmentStep)> enrolmentStepHook_;
    std::chrono::milliseconds enrolmentLockWait_ = broker::enrolmentLockWait;

    std::optional<BrokerChallenge> challenge_;
    QString status_ = QString::fromUtf8(noPendingSignInStatus);
    bool busy_ = false;
    std::optional<QString> error_;
    std::string currentOpaque_;
};

} // namespace kestrivane::broker
