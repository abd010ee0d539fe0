#include "app/BrokerServices.h"

#include "platform/attestation/LinuxAttestationService.h"
#include "platform/hardwarekeys/Pkcs11KeyStore.h"
#include "platform/hardwarekeys/UnavailableHardwareKeyStore.h"
#include "platform/http/NetworkHttpClient.h"
#include "platform/random/OpenSslRandom.h"
#include "platform/settings/MemorySettings.h"
#include "platform/settings/QSettingsStore.h"

namespace kestrivane::app {

namespace {

// The settings file, opened when the broker store first asks for a setting rather than when the
// app starts: start-up reads no setting, and a file that cannot be read is reported by the flow
// that needed it instead of keeping the codes from showing.
class SettingsOpenedOnFirstUse final : public platform::Settings {
public:
    std::optional<std::string> string(std::string_view key) const override { return opened().string(key); }
    void setString(std::string_view key, std::string_view value) override { opened().setString(key, value); }
    void remove(std::string_view key) override { opened().remove(key); }

private:
    platform::QSettingsStore& opened() const {
        if (!store_)
            store_ = std::make_unique<platform::QSettingsStore>();
        return *store_;
    }
    mutable std::unique_ptr<platform::QSettingsStore> store_;
};

} // namespace

BrokerServices BrokerServices::desktop(std::shared_ptr<platform::Keychain> keychain) {
    BrokerServices services;
    services.keychain = std::move(keychain);
    services.settings = std::make_unique<SettingsOpenedOnFirstUse>();
    services.hardware = platform::makeHardwareKeyStore();
    services.http = std::make_unique<platform::NetworkHttpClient>(platform::HttpTrust::fromEnvironment());
    services.random = std::make_unique<platform::OpenSslRandom>();
    services.deviceInfo = std::make_unique<platform::SystemDeviceInfo>();
    return services;
}

BrokerServices BrokerServices::inMemory(std::shared_ptr<platform::Keychain> keychain) {
    BrokerServices services;
    services.keychain = std::move(keychain);
    services.settings = std::make_unique<platform::MemorySettings>();
    services.hardware = std::make_unique<platform::UnavailableHardwareKeyStore>();
    services.http = std::make_unique<platform::NetworkHttpClient>();
    services.random = std::make_unique<platform::OpenSslRandom>();
    services.deviceInfo = std::make_unique<platform::SystemDeviceInfo>();
    return services;
}

std::unique_ptr<broker::BrokerAuthenticationStore> BrokerServices::makeStore() {
    platform::AttestationService& attestationService =
        attestation ? *attestation : platform::linuxAttestationService();
    return std::make_unique<broker::BrokerAuthenticationStore>(*keychain, *settings, *hardware, *http,
                                                               *random, attestationService, *deviceInfo);
}

} // namespace kestrivane::app
