#include "app/BrokerServices.h"

#include "broker/keys/DeviceKeyStoreSelection.h"
#include "platform/attestation/LinuxAttestationService.h"
#include "platform/hardwarekeys/UnavailableHardwareKeyStore.h"
#include "platform/http/NetworkHttpClient.h"
#include "platform/random/OpenSslRandom.h"
#include "platform/settings/MemorySettings.h"
#include "platform/settings/QSettingsStore.h"

#include <iostream>
#include <optional>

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
    void apply(std::span<const platform::SettingChange> changes) override { opened().apply(changes); }
    std::unique_ptr<platform::SettingsLock> tryLock() override { return opened().tryLock(); }

private:
    platform::QSettingsStore& opened() const {
        if (!store_)
            store_ = std::make_unique<platform::QSettingsStore>();
        return *store_;
    }
    mutable std::unique_ptr<platform::QSettingsStore> store_;
};

// The HTTPS client, made when the first request is sent: reading the system's CA certificates
// takes longer than the rest of the app's start, and only a broker flow needs them. A CA file
// that cannot be used is then that flow's failure, shown where its outcome would have been.
class HttpClientMadeOnFirstUse final : public platform::HttpClient {
public:
    QCoro::Task<platform::HttpResponse> post(std::string url, std::vector<platform::HttpHeader> headers,
                                             std::string body, platform::HttpTimeouts timeouts) override {
        if (!client_)
            client_ = std::make_unique<platform::NetworkHttpClient>(platform::HttpTrust::fromEnvironment());
        return client_->post(std::move(url), std::move(headers), std::move(body), timeouts);
    }

private:
    std::unique_ptr<platform::NetworkHttpClient> client_;
};

// The device key store the command line uses too (a configured PKCS#11 module, else the TPM,
// else none), chosen when a flow or the enrolment test first asks: looking for a TPM resource
// manager is no work for the start of the app.
class KeyStoreSelectedOnFirstUse final : public platform::HardwareKeyStore {
public:
    explicit KeyStoreSelectedOnFirstUse(std::shared_ptr<platform::Keychain> keychain)
        : keychain_(std::move(keychain)) {}

    Bytes create(std::span<const std::uint8_t> tag) override { return selected().create(tag); }
    bool find(std::span<const std::uint8_t> tag) override { return selected().find(tag); }
    void remove(std::span<const std::uint8_t> tag) override { selected().remove(tag); }
    Bytes sign(std::span<const std::uint8_t> tag, std::span<const std::uint8_t> message) override {
        return selected().sign(tag, message);
    }
    std::string backendName() const override { return selected().backendName(); }
    bool configured() const override { return selected().configured(); }

private:
    platform::HardwareKeyStore& selected() const {
        if (!selection_) {
            selection_ = broker::selectDeviceKeyStore(
                *keychain_, random_, [](const std::string& notice) { std::cerr << notice << '\n'; });
            if (selection_->notice)
                std::cerr << *selection_->notice << '\n';
        }
        return *selection_->store;
    }

    std::shared_ptr<platform::Keychain> keychain_;
    mutable platform::OpenSslRandom random_;
    mutable std::optional<broker::DeviceKeyStoreSelection> selection_;
};

} // namespace

BrokerServices BrokerServices::desktop(std::shared_ptr<platform::Keychain> keychain) {
    BrokerServices services;
    services.keychain = std::move(keychain);
    services.settings = std::make_unique<SettingsOpenedOnFirstUse>();
    services.hardware = std::make_unique<KeyStoreSelectedOnFirstUse>(services.keychain);
    services.http = std::make_unique<HttpClientMadeOnFirstUse>();
    services.random = std::make_unique<platform::OpenSslRandom>();
    services.deviceInfo = std::make_unique<platform::SystemDeviceInfo>();
    return services;
}

BrokerServices BrokerServices::inMemory(std::shared_ptr<platform::Keychain> keychain) {
    BrokerServices services;
    services.keychain = std::move(keychain);
    services.settings = std::make_unique<platform::MemorySettings>();
    services.hardware = std::make_unique<platform::UnavailableHardwareKeyStore>();
    services.http = std::make_unique<HttpClientMadeOnFirstUse>();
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
