/*
 * Builds a client-side device and registers its public key with the test broker, so the two agree
 * without an enrolment exchange. The constructor works upwards from the token through the key
 * store and HTTP client to the authentication store, then fills the settings and makes the key.
 * The two key kinds differ in where the private key lives, and only the public half goes to the
 * broker.
 */
#include "device/EnrolledDevice.h"

#include "platform/crypto/Base64.h"
#include "platform/crypto/Ed25519.h"
#include "platform/hardwarekeys/Pkcs11KeyStore.h"
#include "platform/hardwarekeys/UnavailableHardwareKeyStore.h"

#include <cstdint>
#include <vector>

namespace kestrivane::testsupport {

// The body reads the member `deviceId`, because `id` has already been moved from.
EnrolledDevice::EnrolledDevice(TestBroker& broker, bool hardwareKey, std::string id,
                               std::optional<std::string> tokenLabel)
    : deviceId(std::move(id)) {
    if (hardwareKey) {
        token = tokenLabel ? std::make_unique<SoftHsmToken>(*tokenLabel) : std::make_unique<SoftHsmToken>();
        hardware = std::make_unique<platform::Pkcs11KeyStore>(token->config());
    } else {
        // The store is built from `*hardware` on both paths, so this pointer must never stay null.
        hardware = std::make_unique<platform::UnavailableHardwareKeyStore>();
    }
    http = std::make_unique<platform::NetworkHttpClient>(platform::HttpTrust{broker.caFile().string()});
    store = std::make_unique<broker::BrokerAuthenticationStore>(keychain, settings, *hardware, *http, random);

    settings.setString(broker::baseURLSetting, broker.baseURL());
    settings.setString(broker::tenantIdSetting, "tenant-1");
    settings.setString(broker::deviceIdSetting, deviceId);
    if (hardwareKey) {
        // The same tag bytes name the key on the token and, as Base64 text, go into the settings.
        const std::string tagText = broker::BrokerAuthenticationStore::secureEnclaveTagPrefix() + deviceId;
        const std::vector<std::uint8_t> tag(tagText.begin(), tagText.end());
        const auto created = store->keys().createSecureEnclaveKey(tag);
        settings.setString(broker::keyAlgorithmSetting, broker::ecdsaP256Algorithm);
        settings.setString(broker::secureEnclaveTagSetting, crypto::base64Encode(tag));
        broker.enrolDevice("tenant-1", deviceId, DeviceKeyAlgorithm::ecdsaP256Sha256, created.publicKey);
    } else {
        SecureBytes key = crypto::generateEd25519PrivateKey();
        broker.enrolDevice("tenant-1", deviceId, DeviceKeyAlgorithm::ed25519, crypto::ed25519PublicKey(key));
        store->keys().savePrivateKey(key);
        settings.setString(broker::keyAlgorithmSetting, broker::ed25519Algorithm);
    }
}

// If the constructor throws, this body does not run; reverse declaration order then still destroys
// store, key store and token in that sequence.
EnrolledDevice::~EnrolledDevice() {
    store.reset();
    hardware.reset();
    token.reset();
}

} // namespace kestrivane::testsupport
