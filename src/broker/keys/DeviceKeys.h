#pragma once

#include "common/SecureBytes.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kestrivane::platform {
class Keychain;
class Settings;
class HardwareKeyStore;
} // namespace kestrivane::platform

namespace kestrivane::broker {

using Bytes = std::vector<std::uint8_t>;

// The device's signing keys: a hardware-backed P-256 key found by its tag, or the legacy
// Ed25519 key kept in the keychain. A collaborator of the broker store.
class DeviceKeys {
public:
    DeviceKeys(platform::Keychain& keychain, platform::Settings& settings, platform::HardwareKeyStore& hardware);

    struct CreatedKey {
        Bytes tag;
        Bytes publicKey; // 65-byte uncompressed P-256 point
    };
    CreatedKey createSecureEnclaveKey(std::span<const std::uint8_t> tag); // throws kestrivane::Error
    bool loadSecureEnclaveKey(std::span<const std::uint8_t> tag);         // whether a key exists for the tag
    void deleteSecureEnclaveKey(std::span<const std::uint8_t> tag);

    std::optional<SecureBytes> loadPrivateKey();
    void savePrivateKey(const SecureBytes& key); // throws kestrivane::PlatformError
    void deleteLegacyPrivateKey();

    // Signs the message with the key the settings name (read afresh on every call): DER ECDSA
    // over SHA-256 for the hardware-backed key, a 64-byte Ed25519 signature for the legacy key.
    Bytes sign(std::span<const std::uint8_t> message); // throws kestrivane::Error

private:
    platform::Keychain& keychain_;
    platform::Settings& settings_;
    platform::HardwareKeyStore& hardware_;
};

} // namespace kestrivane::broker
