/*
 * Decides where tokens are kept: environment variables are first turned into a configuration, and
 * a backend is then built from that configuration alone. Bad settings therefore throw before any
 * backend exists. Only the automatic choice asks whether the Secret Service is available; an
 * explicit choice is built without asking.
 */
#include "platform/keychain/factory/KeychainFactory.h"

#include "platform/keychain/file/FileKeychain.h"

#include <cstdlib>

namespace kestrivane::platform {

namespace {

// An empty variable counts as unset. Otherwise an empty KESTRIVANE_HOME would win over HOME and
// leave the relative path "keychain", which depends on the working directory.
std::optional<std::string> nonEmpty(const KeychainConfiguration::Environment& environment, const char* name) {
    auto value = environment(name);
    if (value && value->empty())
        return std::nullopt;
    return value;
}

} // namespace

KeychainConfiguration KeychainConfiguration::fromEnvironment(const Environment& environment) {
    KeychainConfiguration configuration;

    auto choice = nonEmpty(environment, "KESTRIVANE_KEYCHAIN").value_or("auto");
    if (choice == "auto")
        configuration.choice = KeychainBackendChoice::automatic;
    else if (choice == "secret-service")
        configuration.choice = KeychainBackendChoice::secretService;
    else if (choice == "file")
        configuration.choice = KeychainBackendChoice::file;
    else
        throw KeychainConfigurationError("KESTRIVANE_KEYCHAIN must be auto, secret-service or file.");

    // Resolved for every choice, since secret-service needs a place for its lock files too.
    // KESTRIVANE_HOME is used as given: /srv/k leads to /srv/k/keychain and /srv/k/locks.
    std::filesystem::path state;
    if (auto home = nonEmpty(environment, "KESTRIVANE_HOME"))
        state = *home;
    else if (auto data = nonEmpty(environment, "XDG_DATA_HOME"))
        state = std::filesystem::path(*data) / "kestrivane-authenticator";
    else if (auto userHome = nonEmpty(environment, "HOME"))
        state = std::filesystem::path(*userHome) / ".local" / "share" / "kestrivane-authenticator";
    else
        throw KeychainConfigurationError("No directory for local state: set KESTRIVANE_HOME.");
    configuration.fileDirectory = state / "keychain";
    configuration.lockDirectory = state / "locks";
    // makeKeychain passes on only these nested options, so the lock directory has to be set here
    // as well.
    configuration.secretService.lockDirectory = configuration.lockDirectory;
    return configuration;
}

KeychainConfiguration KeychainConfiguration::fromEnvironment() {
    return fromEnvironment([](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr)
            return std::nullopt;
        return std::string(value);
    });
}

KeychainSelection makeKeychain(const KeychainConfiguration& configuration) {
    switch (configuration.choice) {
    case KeychainBackendChoice::secretService:
        return {std::make_unique<SecretServiceKeychain>(configuration.secretService), std::nullopt};
    case KeychainBackendChoice::file:
        return {std::make_unique<FileKeychain>(configuration.fileDirectory), std::nullopt};
    case KeychainBackendChoice::automatic:
        break;
    }

    SecretServiceKeychain::Options probe = configuration.secretService;
    // The probe's bound goes into a copy; the keychain handed out keeps its own bound.
    probe.bound = configuration.probeBound;
    if (SecretServiceKeychain(probe).available())
        return {std::make_unique<SecretServiceKeychain>(configuration.secretService), std::nullopt};
    // Only this fallback sets the notice and the unencrypted flag; an explicit "file" leaves both
    // unset.
    return {std::make_unique<FileKeychain>(configuration.fileDirectory),
            "No Secret Service answered; tokens are kept in files under " +
                configuration.fileDirectory.string() + ".",
            true};
}

KeychainSelection makeKeychain() {
    return makeKeychain(KeychainConfiguration::fromEnvironment());
}

} // namespace kestrivane::platform
