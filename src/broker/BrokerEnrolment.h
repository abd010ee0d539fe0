#pragma once

#include "broker/BrokerJson.h"
#include "broker/keys/DeviceKeys.h"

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
