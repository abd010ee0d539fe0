#pragma once

#include "common/Error.h"
#include "platform/keychain/Keychain.h"
#include "platform/keychain/secretservice/SecretServiceKeychain.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrivane::platform {

enum class KeychainBackendChoice { automatic, secretService, file };

// KESTRIVANE_KEYCHAIN holds a value other than auto, secret-service or file, or no directory for
// local state can be found.
class KeychainConfigurationError : public Error {
public:
    using Error::Error;
};

struct KeychainConfiguration {
    KeychainBackendChoice choice = KeychainBackendChoice::automatic;
    std::filesystem::path fileDirectory; // where the file backend keeps its items (and their locks)
    std::filesystem::path lockDirectory; // where the Secret Service items' lock files live
    std::chrono::milliseconds probeBound{3'000};
    SecretServiceKeychain::Options secretService;

    using Environment = std::function<std::optional<std::string>(const char* name)>;
    // KESTRIVANE_KEYCHAIN (auto when unset or empty) and the state directory: KESTRIVANE_HOME, else
    // $XDG_DATA_HOME/kestrivane-authenticator, else ~/.local/share/kestrivane-authenticator. The
    // file backend lives in its "keychain" subdirectory, the Secret Service items' lock files in
    // "locks". Throws KeychainConfigurationError.
    static KeychainConfiguration fromEnvironment(const Environment& environment);
    static KeychainConfiguration fromEnvironment();
};

struct KeychainSelection {
    std::unique_ptr<Keychain> keychain;
    // Set when `auto` found no Secret Service answering and chose the file backend: the one line
    // the app and the command line print on standard error.
    std::optional<std::string> notice;
    // `auto` fell back to the file backend: the tokens are protected by file permissions alone.
    bool unencryptedFallback = false;
};

// `secret-service` always gives the Secret Service backend, which then answers every call with
// keychainNotAvailable while no service answers; `file` the file backend; `auto` the Secret
// Service when it answers within the probe bound, else the file backend with a notice.
KeychainSelection makeKeychain(const KeychainConfiguration& configuration);
KeychainSelection makeKeychain(); // from the environment; throws KeychainConfigurationError

} // namespace kestrivane::platform
