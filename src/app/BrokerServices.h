#pragma once

#include "broker/BrokerAuthenticationStore.h"
#include "platform/attestation/AttestationService.h"
#include "platform/deviceinfo/DeviceInfo.h"
#include "platform/hardwarekeys/HardwareKeyStore.h"
#include "platform/http/HttpClient.h"
#include "platform/keychain/Keychain.h"
#include "platform/random/RandomSource.h"
#include "platform/settings/Settings.h"

#include <memory>

namespace kestrivane::app {

// The platform services behind the app's broker store. The keychain is the token store's own;
// the others belong to the broker store alone. Making them reads no setting and touches no
// keychain item: that happens when a flow or the enrolment test first asks.
struct BrokerServices {
    std::shared_ptr<platform::Keychain> keychain;
    std::unique_ptr<platform::Settings> settings;
    std::unique_ptr<platform::HardwareKeyStore> hardware;
    std::unique_ptr<platform::HttpClient> http;
    std::unique_ptr<platform::RandomSource> random;
    std::unique_ptr<platform::DeviceInfo> deviceInfo;
    platform::AttestationService* attestation = nullptr; // none: this platform's

    // This desktop's: the settings file, the device key store kestrivane-auth also chooses (a
    // configured PKCS#11 module, else the TPM, else none), HTTPS through Qt
    // with the CA file of KESTRIVANE_CA_FILE, OpenSSL's random source, this host's facts. The
    // settings file, the key store and the HTTPS client are opened when first used.
    static BrokerServices desktop(std::shared_ptr<platform::Keychain> keychain);
    // Settings in memory and no hardware-backed key: for windows made by the screenshots and
    // benchmarks, which must leave no trace.
    static BrokerServices inMemory(std::shared_ptr<platform::Keychain> keychain);

    // The broker store over these services; they must outlive it.
    std::unique_ptr<broker::BrokerAuthenticationStore> makeStore();
};

} // namespace kestrivane::app
