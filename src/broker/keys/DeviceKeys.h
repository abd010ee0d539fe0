#pragma once

#include "common/Error.h"
#include "common/SecureBytes.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrivane::platform {
class Keychain;
class Settings;
class HardwareKeyStore;
} // namespace kestrivane::platform

namespace kestrivane::broker {

using Bytes = std::vector<std::uint8_t>;

// The build-time vendor prefix of keychain services and key tags.
std::string reverseDomainPrefix();
// Service and account of the legacy key's keychain item.
std::string legacyKeyService(); // reverseDomainPrefix() + ".authenticator.broker"
inline constexpr const char* keyAccount = "broker-ed25519-private";
// Every hardware-backed key tag is this prefix followed by the enrolment's device identifier.
std::string secureEnclaveTagPrefix(); // reverseDomainPrefix() + ".authenticator.broker.p256."

// Setting keys that choose the signing key.
inline constexpr const char* keyAlgorithmSetting = "brokerKeyAlgorithm";
inline constexpr const char* secureEnclaveTagSetting = "brokerSecureEnclaveTag";
inline constexpr const char* ecdsaP256Algorithm = "ecdsa_p256_sha256";
inline constexpr const char* ed25519Algorithm = "ed25519";

// Status-code errors made where the key store gave no error of its own, in the domain of the
// phone platform's status codes.
inline constexpr const char* osStatusDomain = "OSStatus";
inline constexpr std::int64_t osStatusParam = -50;          // the legacy key could not be saved
inline constexpr std::int64_t osStatusKeyCreation = -4;     // no hardware-backed key was made
inline constexpr std::int64_t osStatusKeyExport = -26275;   // its public key could not be exported
inline constexpr std::int64_t osStatusNoSignature = -25293; // the hardware-backed key gave no signature

// The URL-loading error "user authentication required": there is no device key (or no
// enrolment identifier) to sign with.
inline constexpr const char* urlErrorDomain = "NSURLErrorDomain";
inline constexpr std::int64_t urlErrorUserAuthenticationRequired = -1013;
PlatformError userAuthenticationRequiredError();

// The device's signing keys: a hardware-backed P-256 key found by its tag, or the legacy
// Ed25519 key kept in the keychain. A collaborator of the broker store. Every operation is
// synchronous; nothing is cached between calls.
class DeviceKeys {
public:
    DeviceKeys(platform::Keychain& keychain, platform::Settings& settings,
               platform::HardwareKeyStore& hardware);

    struct CreatedKey {
        Bytes tag;
        Bytes publicKey; // 65-byte uncompressed P-256 point
    };
    // Replaces any key under the tag with a new hardware-backed one. Throws the store's
    // PlatformError, or an OSStatus error (-4 when no key was made, -26275 when its public key
    // could not be exported; the new key is then deleted again).
    CreatedKey createSecureEnclaveKey(std::span<const std::uint8_t> tag);
    // Whether a key exists for the tag; false also when the store could not look.
    bool loadSecureEnclaveKey(std::span<const std::uint8_t> tag);
    // Deletes every key under the tag; failures are ignored.
    void deleteSecureEnclaveKey(std::span<const std::uint8_t> tag);

    // The legacy key's bytes; none when there is no item or it could not be read.
    std::optional<SecureBytes> loadPrivateKey();
    // Replaces the legacy item. Throws PlatformError (OSStatus, -50) when the item cannot be added.
    void savePrivateKey(const SecureBytes& key);
    // Deletes the legacy item; failures are ignored.
    void deleteLegacyPrivateKey();

    // Signs the message with the key the settings name (read afresh on every call): DER ECDSA
    // over SHA-256 for the hardware-backed key, a 64-byte Ed25519 signature for the legacy key.
    // Throws userAuthenticationRequiredError() when it falls back to the legacy key and there is
    // none, the crypto library's error when the legacy key is not valid, and the store's error
    // (or OSStatus -25293) when the hardware-backed key gives no signature.
    Bytes sign(std::span<const std::uint8_t> message); // throws kestrivane::Error

private:
    platform::Keychain& keychain_;
    platform::Settings& settings_;
    platform::HardwareKeyStore& hardware_;
};

} // namespace kestrivane::broker
