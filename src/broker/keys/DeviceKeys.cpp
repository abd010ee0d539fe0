/*
 * Creates, finds, deletes and signs with the device's key, which is either a hardware-backed key
 * found by tag or an Ed25519 key in the keychain. sign() reads the settings on each call: the
 * ECDSA algorithm name with a decodable tag leads to the hardware store, while other settings, or
 * a tag with no key under it, lead to the keychain item that currentLegacyKeyAccount() names.
 * Nothing here writes settings, so a new hardware-backed key signs only once the caller has
 * recorded its algorithm and tag.
 */
#include "broker/keys/DeviceKeys.h"

#include "platform/crypto/Base64.h"
#include "platform/crypto/Ed25519.h"
#include "platform/hardwarekeys/HardwareKeyStore.h"
#include "platform/keychain/Keychain.h"
#include "platform/settings/Settings.h"

namespace kestrivane::broker {

namespace {

platform::KeychainQuery legacyItem(const std::string& account = keyAccount) {
    return {platform::KeychainItemClass::genericPassword, legacyKeyService(), account};
}

PlatformError osStatusError(std::int64_t code, const char* description) {
    return PlatformError(osStatusDomain, code, description);
}

} // namespace

std::string reverseDomainPrefix() {
    return KESTRIVANE_REVERSE_DOMAIN_PREFIX;
}

std::string legacyKeyService() {
    return reverseDomainPrefix() + ".authenticator.broker";
}

std::string secureEnclaveTagPrefix() {
    return reverseDomainPrefix() + ".authenticator.broker.p256.";
}

std::string legacyKeyAccount(std::string_view deviceIdentifier) {
    return std::string(keyAccount) + "." + std::string(deviceIdentifier);
}

PlatformError userAuthenticationRequiredError() {
    return PlatformError(urlErrorDomain, urlErrorUserAuthenticationRequired,
                         "This device is not enrolled for signed Kestrivane approvals.");
}

DeviceKeys::DeviceKeys(platform::Keychain& keychain, platform::Settings& settings,
                       platform::HardwareKeyStore& hardware)
    : keychain_(keychain)
    , settings_(settings)
    , hardware_(hardware) {}

DeviceKeys::CreatedKey DeviceKeys::createSecureEnclaveKey(std::span<const std::uint8_t> tag) {
    // A tag never names two keys.
    deleteSecureEnclaveKey(tag);

    Bytes publicKey;
    try {
        // Only the export failure leaves a new key behind, so its handler deletes before
        // rethrowing. The store's other PlatformErrors pass through unchanged, and the remaining
        // exceptions become one OSStatus error.
        publicKey = hardware_.create(tag);
    } catch (const platform::HardwareKeyExportError&) {
        deleteSecureEnclaveKey(tag);
        throw;
    } catch (const PlatformError&) {
        throw;
    } catch (const std::exception&) {
        throw osStatusError(osStatusKeyCreation, "The hardware-backed device key could not be created.");
    }
    // An uncompressed P-256 point is the byte 0x04, then 32 bytes of X and 32 of Y: 1 + 32 + 32 =
    // 65. A key whose public half has another shape is deleted, so that no unusable key stays
    // under the tag.
    if (publicKey.size() != 65 || publicKey.front() != 0x04) {
        deleteSecureEnclaveKey(tag);
        throw osStatusError(osStatusKeyExport,
                            "The public key of the hardware-backed device key could not be exported.");
    }
    return {Bytes(tag.begin(), tag.end()), std::move(publicKey)};
}

bool DeviceKeys::findSecureEnclaveKey(std::span<const std::uint8_t> tag) {
    return hardware_.find(tag);
}

bool DeviceKeys::hardwareKeyStoreConfigured() const {
    return hardware_.configured();
}

bool DeviceKeys::loadSecureEnclaveKey(std::span<const std::uint8_t> tag) {
    try {
        return hardware_.find(tag);
    } catch (const std::exception&) {
        return false;
    }
}

void DeviceKeys::deleteSecureEnclaveKey(std::span<const std::uint8_t> tag) {
    try {
        hardware_.remove(tag);
    } catch (const std::exception&) {
        // Deleting is best effort: a key left behind is named by no setting.
    }
}

std::string DeviceKeys::currentLegacyKeyAccount() {
    return settings_.string(legacyKeyAccountSetting).value_or(keyAccount);
}

std::optional<SecureBytes> DeviceKeys::loadPrivateKey() {
    try {
        // A missing item, a failing status and an exception all end as nullopt, which sign()
        // reports as a device that is not enrolled.
        auto result = keychain_.copy(legacyItem(currentLegacyKeyAccount()));
        if (result.status != platform::keychainSuccess || !result.data)
            return std::nullopt;
        return std::move(result.data);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void DeviceKeys::savePrivateKey(const SecureBytes& key) {
    // The old item goes first because addPrivateKey() needs a free account. If the add then fails,
    // the old key is not restored.
    deleteLegacyPrivateKey(keyAccount);
    addPrivateKey(keyAccount, key);
}

void DeviceKeys::addPrivateKey(const std::string& account, const SecureBytes& key) {
    platform::KeychainStatus status = platform::keychainParam;
    try {
        // A thrown exception is folded into a failing status, so both kinds of failure leave
        // through the same error below.
        status = keychain_.add(legacyItem(account), key);
    } catch (const std::exception&) {
        status = platform::keychainParam;
    }
    if (status != platform::keychainSuccess)
        throw osStatusError(osStatusParam, "The device key could not be saved in the keychain.");
}

void DeviceKeys::deleteLegacyPrivateKey() {
    std::string account = keyAccount;
    try {
        // Reading the settings can throw, and deletion must not, so keyAccount stands in when they
        // cannot be read.
        account = currentLegacyKeyAccount();
    } catch (const std::exception&) {
        // Settings that cannot be read name no other account.
    }
    deleteLegacyPrivateKey(account);
}

void DeviceKeys::deleteLegacyPrivateKey(const std::string& account) {
    try {
        keychain_.remove(legacyItem(account));
    } catch (const std::exception&) {
        // The outcome of a deletion is not looked at.
    }
}

Bytes DeviceKeys::sign(std::span<const std::uint8_t> message) {
    // An absent setting compares unequal here, so a device without a recorded algorithm goes
    // straight to the legacy key.
    if (settings_.string(keyAlgorithmSetting) == ecdsaP256Algorithm) {
        const auto tagText = settings_.string(secureEnclaveTagSetting);
        const auto tag = tagText ? crypto::base64Decode(*tagText) : std::nullopt;
        // loadSecureEnclaveKey() would not do here: it answers false for a store that could not
        // look, and the message would then be signed with the legacy key.
        if (tag && findSecureEnclaveKey(*tag)) {
            Bytes signature;
            try {
                signature = hardware_.sign(*tag, message);
            } catch (const PlatformError&) {
                throw;
            } catch (const std::exception&) {
                signature.clear();
            }
            // Reached with an empty signature both when the store returned one and when the
            // handler above cleared it. It throws rather than falling through, since a key that
            // exists must not be replaced by the legacy one.
            if (signature.empty())
                throw osStatusError(osStatusNoSignature,
                                    "The hardware-backed device key did not sign the request.");
            return signature;
        }
    }

    const auto key = loadPrivateKey();
    if (!key)
        throw userAuthenticationRequiredError();
    return crypto::ed25519Sign(*key, message);
}

} // namespace kestrivane::broker
