#pragma once

#include "common/Error.h"
#include "common/SecureBytes.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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
// The account of the legacy key's item. Each legacy enrolment keeps its key under an account of
// its own (keyAccount, ".", the device identifier), so that the earlier enrolment's key stays
// in place until the new enrolment is fully recorded. Absent: keyAccount itself, where devices
// enrolled before kept it.
inline constexpr const char* legacyKeyAccountSetting = "brokerLegacyKeyAccount";
std::string legacyKeyAccount(std::string_view deviceIdentifier); // keyAccount + "." + identifier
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
    // The same, but a store that could not look (a token that refused the PIN, a module that
    // does not load) throws its error instead of answering "no key".
    bool findSecureEnclaveKey(std::span<const std::uint8_t> tag);
    // Whether a hardware key store is configured on this device: its faults are then errors,
    // never a reason to use the legacy key instead.
    bool hardwareKeyStoreConfigured() const;
    // Deletes every key under the tag; failures are ignored.
    void deleteSecureEnclaveKey(std::span<const std::uint8_t> tag);

    // The legacy key's bytes, from the account the settings name; none when there is no item or
    // it could not be read.
    std::optional<SecureBytes> loadPrivateKey();
    // The account the settings name for the legacy key (keyAccount when they name none).
    std::string currentLegacyKeyAccount();
    // Replaces the legacy item under keyAccount. Throws PlatformError (OSStatus, -50) when the
    // item cannot be added.
    void savePrivateKey(const SecureBytes& key);
    // Adds a legacy item under `account`, which must not hold one yet. Throws PlatformError
    // (OSStatus, -50) when the item cannot be added.
    void addPrivateKey(const std::string& account, const SecureBytes& key);
    // Deletes the legacy item the settings name; failures are ignored.
    void deleteLegacyPrivateKey();
    // Deletes the legacy item under `account`; failures are ignored.
    void deleteLegacyPrivateKey(const std::string& account);

    // Signs the message with the key the settings name (read afresh on every call): DER ECDSA
    // over SHA-256 for the hardware-backed key, a 64-byte Ed25519 signature for the legacy key.
    // Throws userAuthenticationRequiredError() when it falls back to the legacy key and there is
    // none, the crypto library's error when the legacy key is not valid, and the store's error
    // (or OSStatus -25293) when the hardware-backed key gives no signature. A hardware key store
    // that cannot look for the key throws its own error: the legacy key stands in only for a
    // hardware-backed key that is gone, not for one that could not be reached.
    Bytes sign(std::span<const std::uint8_t> message); // throws kestrivane::Error

private:
    platform::Keychain& keychain_;
    platform::Settings& settings_;
    platform::HardwareKeyStore& hardware_;
};

} // namespace kestrivane::broker
