#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrivane::platform {
class HardwareKeyStore;
class Keychain;
class RandomSource;
class Settings;
class TpmKeyStore;
} // namespace kestrivane::platform

namespace kestrivane::broker {

class DeviceKeys;

// Where the device key is kept: the computer's TPM (through tpm2-pkcs11), another PKCS#11 module
// (KESTRIVANE_PKCS11_MODULE), or the keychain (the legacy Ed25519 key).
enum class DeviceKeyStoreKind { tpm, pkcs11, keychain };
const char* keyStoreName(DeviceKeyStoreKind kind); // "tpm", "pkcs11", "keychain"

// Our token in the user's tpm2-pkcs11 store, and the keychain item (next to the legacy key's)
// that keeps its user PIN.
inline constexpr const char* tpmTokenLabel = "Kestrivane device keys";
inline constexpr const char* tpmPinAccount = "broker-tpm-token-pin";

struct DeviceKeyStoreSelection {
    std::unique_ptr<platform::HardwareKeyStore> store;
    DeviceKeyStoreKind kind = DeviceKeyStoreKind::keychain; // where an enrolment makes its key
    // Why the legacy key is used, in one line, when no TPM can be used.
    std::optional<std::string> notice;
    platform::TpmKeyStore* tpm = nullptr; // the store, when it is our TPM token
};

// The device key store of this computer:
//  1. KESTRIVANE_PKCS11_MODULE set: that module's token (KESTRIVANE_PKCS11_TOKEN and
//     KESTRIVANE_PKCS11_PIN_FILE); "tpm" when the module is tpm2-pkcs11, else "pkcs11".
//  2. Else, when a TPM resource manager answers (findTpmResourceManager) and libtpm2-pkcs11 is
//     installed: our token in the user's tpm2-pkcs11 store, made when first needed, with its user
//     PIN in `keychain`. When TPM2_PKCS11_TCTI is unset it is set to the resource manager found,
//     so that tpm2-pkcs11 talks to that one.
//  3. Else none (the legacy key), with the notice of why.
// `refusal` is told, once and in one line, when the TPM later refuses to make a key. The
// keychain and the random source must outlive the store.
DeviceKeyStoreSelection selectDeviceKeyStore(platform::Keychain& keychain, platform::RandomSource& random,
                                             std::function<void(const std::string&)> refusal = {});

// The store of the key that signs now: the selected store when the settings name a
// hardware-backed key that it holds, the keychain when the legacy key signs; with neither (not
// enrolled), the store an enrolment would make its key in (the keychain when the TPM refuses to
// be looked at; `refusal` is then told why, in one line).
DeviceKeyStoreKind keyStoreInUse(platform::Settings& settings, DeviceKeys& keys,
                                 const DeviceKeyStoreSelection& selection,
                                 const std::function<void(const std::string&)>& refusal = {});

} // namespace kestrivane::broker
