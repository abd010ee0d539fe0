#pragma once

#include "broker/BrokerJson.h"
#include "broker/keys/DeviceKeys.h"
#include "common/Error.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrivane::platform {
class RandomSource;
} // namespace kestrivane::platform

namespace kestrivane::broker {

inline constexpr const char* enrolmentPath = "/v1/authenticator/enrolments/complete";
inline constexpr const char* invalidBrokerAddressMessage = "A valid HTTPS Kestrivane Broker address is required.";
inline constexpr const char* enrolledStatus = "This device is enrolled for signed Kestrivane approvals.";
inline constexpr const char* enrolmentBusyMessage =
    "Another enrolment of this device is still running; try again once it has finished.";
inline constexpr const char* enrolmentReplyWithoutIdsMessage =
    "The broker's enrolment reply has no tenant and device identifiers, so the device was not enrolled.";

// The device identifier of an enrolment that is making its key and has not recorded it yet. An
// enrolment cut short (killed, or the machine lost power) leaves it behind, and the next one
// deletes the keys it names before making its own: no key the settings do not name outlives it.
inline constexpr const char* pendingEnrolmentSetting = "brokerPendingEnrolment";

// The keys of the enrolment a new one replaced, until they are deleted: its hardware-backed key's
// tag (Base64) and its legacy key's account. Set with the new enrolment's settings and removed
// once the keys are gone; an enrolment cut short in between leaves them for the next one.
inline constexpr const char* retiredKeyTagSetting = "brokerRetiredKeyTag";
inline constexpr const char* retiredKeyAccountSetting = "brokerRetiredKeyAccount";

// How long an enrolment waits for another one on the same state directory to finish.
inline constexpr std::chrono::milliseconds enrolmentLockWait = std::chrono::seconds(10);

// An enrolment that was refused before or after the broker saw it (another enrolment holds the
// state directory, the reply has no identifiers, the configured hardware key store failed).
class EnrolmentError : public Error {
public:
    using Error::Error;
};

// The points of an enrolment after which a crash leaves a state worth checking: the new key made,
// the broker's reply in, the new legacy key saved, the settings written, the old key deleted.
enum class EnrolmentStep { keyMade, replied, keySaved, settingsWritten, oldKeyDeleted };

// What this build tells the broker it runs on. Every device identifier it makes begins with the
// platform name, so that the broker never takes a desktop for a phone.
inline constexpr const char* devicePlatform = "linux";
inline constexpr const char* deviceIdentifierPrefix = "linux-";

// A new device identifier: "linux-" and a random (version 4) UUID in lower case, 42 characters.
// Throws platform::RandomError when the random source fails.
std::string makeDeviceIdentifier(platform::RandomSource& random);

// The tag of the enrolment's hardware-backed key: the UTF-8 bytes of secureEnclaveTagPrefix()
// followed by the device identifier.
Bytes keyTag(std::string_view deviceIdentifier);

// The facts an enrolment body reports.
struct EnrolmentFacts {
    std::string token;
    std::string deviceId;
    std::string deviceName;
    std::string keyAlgorithm; // ecdsaP256Algorithm or ed25519Algorithm
    Bytes publicKey;          // 65-byte P-256 point or 32-byte Ed25519 key
    std::string osVersion;
    std::string appVersion;
};

// The enrolment body with its seven fixed members; the posture marks the key as hardware-backed
// exactly when it is the P-256 key.
Json enrolmentBody(const EnrolmentFacts& facts);

// Adds the attestation members: the key identifier's bytes and the attestation object, both in
// base64url.
void addAttestation(Json& body, std::span<const std::uint8_t> keyIdBytes, std::span<const std::uint8_t> object);

// The bytes of an attestation key identifier: standard Base64, else URL-safe Base64; none when
// it is neither.
std::optional<Bytes> attestationKeyIdBytes(std::string_view keyId);

} // namespace kestrivane::broker
