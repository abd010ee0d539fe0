#include "broker/keys/DeviceKeyStoreSelection.h"

#include "broker/keys/DeviceKeys.h"
#include "common/Error.h"
#include "platform/crypto/Base64.h"
#include "platform/hardwarekeys/Pkcs11KeyStore.h"
#include "platform/hardwarekeys/UnavailableHardwareKeyStore.h"
#include "platform/hardwarekeys/tpm/TpmKeyStore.h"
#include "platform/hardwarekeys/tpm/TpmResourceManager.h"
#include "platform/settings/Settings.h"

#include <cstdlib>

namespace kestrivane::broker {

const char* keyStoreName(DeviceKeyStoreKind kind) {
    switch (kind) {
    case DeviceKeyStoreKind::tpm:
        return "tpm";
    case DeviceKeyStoreKind::pkcs11:
        return "pkcs11";
    case DeviceKeyStoreKind::keychain:
        break;
    }
    return "keychain";
}

DeviceKeyStoreSelection selectDeviceKeyStore(platform::Keychain& keychain, platform::RandomSource& random,
                                             std::function<void(const std::string&)> refusal) {
    DeviceKeyStoreSelection selection;
    if (auto configured = platform::Pkcs11Config::fromEnvironment()) {
        selection.kind = platform::isTpm2Pkcs11Module(configured->modulePath) ? DeviceKeyStoreKind::tpm
                                                                              : DeviceKeyStoreKind::pkcs11;
        selection.store = std::make_unique<platform::Pkcs11KeyStore>(std::move(*configured));
        return selection;
    }

    const std::string legacy = ": the device key is the legacy Ed25519 key in the keychain.";
    const platform::TpmResourceManager manager = platform::findTpmResourceManager();
    const std::optional<std::string> module = platform::installedTpm2Pkcs11Module();
    if (!manager.answers || !module) {
        selection.store = std::make_unique<platform::UnavailableHardwareKeyStore>();
        selection.notice = !manager.answers
                               ? "No TPM: " + manager.reason + legacy
                               : std::string("A TPM answers but libtpm2-pkcs11 is not installed") + legacy;
        return selection;
    }

    // tpm2-pkcs11 reads its TCTI from the environment when it starts; without one it would try
    // every TCTI tpm2-tss knows, a TPM without resource manager among them.
    const char* tcti = std::getenv("TPM2_PKCS11_TCTI");
    if (!tcti || !*tcti)
        ::setenv("TPM2_PKCS11_TCTI", manager.tcti.c_str(), 1);
    // tpm2-tss and tpm2-pkcs11 write their diagnostics to standard error; a refusal reaches the
    // user as our one line instead (a variable already set is left as it is).
    ::setenv("TSS2_LOG", "all+NONE", 0);
    ::setenv("TPM2_PKCS11_LOG_LEVEL", "0", 0);
    platform::TpmTokenConfig config;
    config.modulePath = *module;
    config.tokenLabel = tpmTokenLabel;
    config.pinItem = {platform::KeychainItemClass::genericPassword, legacyKeyService(), tpmPinAccount};
    auto tpm =
        std::make_unique<platform::TpmKeyStore>(std::move(config), keychain, random, std::move(refusal));
    selection.tpm = tpm.get();
    selection.store = std::move(tpm);
    selection.kind = DeviceKeyStoreKind::tpm;
    return selection;
}

DeviceKeyStoreKind keyStoreInUse(platform::Settings& settings, DeviceKeys& keys,
                                 const DeviceKeyStoreSelection& selection,
                                 const std::function<void(const std::string&)>& refusal) {
    const DeviceKeyStoreKind selected = selection.kind;
    if (settings.string(keyAlgorithmSetting) == ecdsaP256Algorithm) {
        const auto tagText = settings.string(secureEnclaveTagSetting);
        const auto tag = tagText ? crypto::base64Decode(*tagText) : std::nullopt;
        if (tag && keys.loadSecureEnclaveKey(*tag))
            return selected;
    }
    if (keys.loadPrivateKey())
        return DeviceKeyStoreKind::keychain;
    if (selection.tpm) {
        // Whether an enrolment could use the TPM: a TPM that refuses to be looked at would not
        // make the key either.
        try {
            selection.tpm->tokenExists();
        } catch (const Error& error) {
            if (refusal)
                refusal(error.description() + " An enrolment uses the legacy Ed25519 key in the keychain.");
            return DeviceKeyStoreKind::keychain;
        } catch (const std::exception&) {
            return DeviceKeyStoreKind::keychain;
        }
    }
    return selected;
}

} // namespace kestrivane::broker
