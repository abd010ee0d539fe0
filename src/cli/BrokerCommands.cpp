#include "broker/BrokerAuthenticationStore.h"
#include "broker/keys/DeviceKeyStoreSelection.h"
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "common/TerminalText.h"
#include "platform/hardwarekeys/Pkcs11KeyStore.h"
#include "platform/http/LazyHttpClient.h"
#include "platform/http/NetworkHttpClient.h"
#include "platform/keychain/factory/KeychainFactory.h"
#include "platform/random/OpenSslRandom.h"
#include "platform/settings/QSettingsStore.h"

#include <iostream>
#include <optional>
#include <string>

// kestrivane-auth status: the enrolment as the broker store sees it.
namespace kestrivane::cli {

namespace {

// A stored setting (the broker's address and the identifiers it chose), shown on a terminal.
std::string shown(const std::optional<std::string>& value) {
    return value ? terminalSafe(*value) : "(none)";
}

nlohmann::ordered_json orNull(const std::optional<std::string>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

} // namespace

int brokerStatus(Arguments arguments) {
    const ParsedArguments parsed(arguments, {{"--json"}});
    parsed.requirePositionals({});

    // Settings that cannot be read are an error here, not "not enrolled".
    platform::QSettingsStore settings;
    const auto baseURL = settings.string(broker::baseURLSetting);
    const auto tenantId = settings.string(broker::tenantIdSetting);
    const auto deviceId = settings.string(broker::deviceIdSetting);
    const auto keyAlgorithm = settings.string(broker::keyAlgorithmSetting);

    platform::KeychainSelection selection = platform::makeKeychain();
    if (selection.notice)
        std::cerr << terminalSafe(*selection.notice) << '\n';
    platform::OpenSslRandom random;
    broker::DeviceKeyStoreSelection keyStore = broker::selectDeviceKeyStore(*selection.keychain, random);
    if (keyStore.notice)
        std::cerr << terminalSafe(*keyStore.notice) << '\n';
    // Nothing is sent: the client only completes the store, and it is made (with the system's CA
    // store) only if a request is ever posted.
    platform::LazyHttpClient http(
        [] { return std::make_unique<platform::NetworkHttpClient>(platform::HttpTrust::fromEnvironment()); });
    broker::BrokerAuthenticationStore store(*selection.keychain, settings, *keyStore.store, http, random);
    // A device key that cannot be looked for (a token that refused the PIN, a module that does
    // not load) is that fault, not "not enrolled".
    const bool enrolled = store.checkEnrolled();
    const char* keyStoreName =
        broker::keyStoreName(broker::keyStoreInUse(settings, store.keys(), keyStore,
                                                   [](const std::string& notice) { std::cerr << terminalSafe(notice) << '\n'; }));

    if (parsed.has("--json")) {
        nlohmann::ordered_json status = nlohmann::ordered_json::object();
        status["enrolled"] = enrolled;
        status["broker_base_url"] = orNull(baseURL);
        status["tenant_id"] = orNull(tenantId);
        status["device_id"] = orNull(deviceId);
        status["key_algorithm"] = orNull(keyAlgorithm);
        status["key_store"] = keyStoreName;
        printJson(status);
    } else {
        std::cout << "Enrolled: " << (enrolled ? "yes" : "no") << '\n'
                  << "Broker: " << shown(baseURL) << '\n'
                  << "Tenant: " << shown(tenantId) << '\n'
                  << "Device: " << shown(deviceId) << '\n'
                  << "Key algorithm: " << shown(keyAlgorithm) << '\n'
                  << "Key store: " << keyStoreName << '\n';
    }
    return exitSuccess;
}

} // namespace kestrivane::cli
