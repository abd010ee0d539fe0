// The backend choice: the environment variables, and `auto` falling back to files (and saying so)
// exactly when no Secret Service answers.

#include "platform/keychain/factory/KeychainFactory.h"
#include "platform/keychain/file/FileKeychain.h"
#include "support/keyring/TestKeyring.h"

#include <gtest/gtest.h>
#include <map>

namespace kestrivane::platform {
namespace {

using namespace std::chrono_literals;

// Checks how environment variables become a KeychainConfiguration, and which backend makeKeychain
// then chooses. The configuration tests pass in a lookup backed by a map, so what is set on the
// machine plays no part. The makeKeychain tests start from configurationFor, and some replace the
// bus name of the Secret Service for the life of an override object, so that no service answers
// even on a machine that has one.
KeychainConfiguration::Environment environmentOf(std::map<std::string, std::string> values) {
    // The map is captured by copy, so the lookup outlives the argument. A variable set to "" comes
    // back as an empty string and not as nullopt, which leaves it to fromEnvironment to treat the
    // two alike.
    return [values](const char* name) -> std::optional<std::string> {
        auto it = values.find(name);
        if (it == values.end())
            return std::nullopt;
        return it->second;
    };
}

TEST(KeychainConfiguration, ReadsTheBackendAndTheStateDirectory) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> environment;
        KeychainBackendChoice choice;
        const char* directory;
    };
    // The directory comes from the first of KESTRIVANE_HOME, XDG_DATA_HOME and HOME that is set
    // and not empty. "/state" gives "/state/keychain", while "/data" gives
    // "/data/kestrivane-authenticator/keychain", because only the shared data directories need the
    // application's name.
    const Case cases[] = {
        {"nothing set",
         {{"HOME", "/home/u"}},
         KeychainBackendChoice::automatic,
         "/home/u/.local/share/kestrivane-authenticator/keychain"},
        {"empty values count as unset",
         {{"HOME", "/home/u"}, {"KESTRIVANE_KEYCHAIN", ""}, {"KESTRIVANE_HOME", ""}, {"XDG_DATA_HOME", ""}},
         KeychainBackendChoice::automatic,
         "/home/u/.local/share/kestrivane-authenticator/keychain"},
        {"XDG data directory",
         {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/data"}, {"KESTRIVANE_KEYCHAIN", "auto"}},
         KeychainBackendChoice::automatic,
         "/data/kestrivane-authenticator/keychain"},
        {"KESTRIVANE_HOME wins",
         {{"HOME", "/home/u"},
          {"XDG_DATA_HOME", "/data"},
          {"KESTRIVANE_HOME", "/state"},
          {"KESTRIVANE_KEYCHAIN", "file"}},
         KeychainBackendChoice::file,
         "/state/keychain"},
        {"secret service",
         {{"KESTRIVANE_HOME", "/state"}, {"KESTRIVANE_KEYCHAIN", "secret-service"}},
         KeychainBackendChoice::secretService,
         "/state/keychain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto configuration = KeychainConfiguration::fromEnvironment(environmentOf(c.environment));
        EXPECT_EQ(configuration.choice, c.choice);
        EXPECT_EQ(configuration.fileDirectory, c.directory);
        // The Secret Service items' lock files live beside the file keychain, in the same state.
        EXPECT_EQ(configuration.lockDirectory, std::filesystem::path(c.directory).parent_path() / "locks");
        // The same path is stored twice and must agree: "/state/keychain" gives "/state/locks" in
        // both places.
        EXPECT_EQ(configuration.secretService.lockDirectory, configuration.lockDirectory);
    }
}

TEST(KeychainConfiguration, RefusesUnknownBackendAndMissingDirectory) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> environment;
        const char* message;
    };
    // HOME is set in the first two cases so that only the backend's name can be at fault. The last
    // sets nothing, which is fine for the backend but leaves no directory.
    const Case cases[] = {
        {"unknown backend",
         {{"HOME", "/h"}, {"KESTRIVANE_KEYCHAIN", "kwallet"}},
         "KESTRIVANE_KEYCHAIN must be auto, secret-service or file."},
        {"case matters",
         {{"HOME", "/h"}, {"KESTRIVANE_KEYCHAIN", "File"}},
         "KESTRIVANE_KEYCHAIN must be auto, secret-service or file."},
        {"no directory at all", {}, "No directory for local state: set KESTRIVANE_HOME."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            KeychainConfiguration::fromEnvironment(environmentOf(c.environment));
            // Reached only if nothing was thrown. An exception of another type is not caught here,
            // and GoogleTest reports it as a failure.
            ADD_FAILURE() << "accepted";
        } catch (const KeychainConfigurationError& error) {
            EXPECT_EQ(error.description(), c.message);
        }
    }
}

KeychainConfiguration configurationFor(KeychainBackendChoice choice) {
    KeychainConfiguration configuration;
    configuration.choice = choice;
    // The directory does not exist, so choosing the file backend must succeed without it; these
    // tests store nothing in it.
    configuration.fileDirectory = "/nonexistent/kestrivane/keychain";
    // Short bounds keep the tests quick when no service answers.
    configuration.probeBound = 300ms;
    configuration.secretService.bound = 300ms;
    return configuration;
}

TEST(MakeKeychain, AutoTakesTheSecretServiceWhenItAnswers) {
    ASSERT_TRUE(testing::secretServiceRuns());
    auto configuration = configurationFor(KeychainBackendChoice::automatic);
    configuration.probeBound = 10s; // the real keyring may need a moment to start
    auto selection = makeKeychain(configuration);
    ASSERT_TRUE(selection.keychain);
    EXPECT_EQ(selection.keychain->backendName(), "Secret Service");
    EXPECT_FALSE(selection.notice.has_value());
    EXPECT_FALSE(selection.unencryptedFallback);
}

TEST(MakeKeychain, AutoFallsBackToFilesAndSaysSoWhenNoServiceAnswers) {
    // Declared outside the loop so that it keeps running for both passes. The silent service and
    // the absent name are two ways of getting no answer, and both must end in the same fallback.
    testing::SilentSecretService silent;
    ASSERT_TRUE(silent.running());
    for (const auto& busName : {silent.busName(), testing::absentBusName()}) {
        SCOPED_TRACE(busName);
        // Destroyed at the end of each pass, so the two overrides never overlap.
        testing::SecretServiceNameOverride name(busName);
        auto selection = makeKeychain(configurationFor(KeychainBackendChoice::automatic));
        ASSERT_TRUE(selection.keychain);
        EXPECT_EQ(selection.keychain->backendName(), "file");
        // The directory is asked of FileKeychain itself, so this confirms the concrete type as
        // well as the name, and that the configured path reached it.
        auto* file = dynamic_cast<FileKeychain*>(selection.keychain.get());
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->directory(), "/nonexistent/kestrivane/keychain");
        EXPECT_EQ(
            selection.notice,
            "No Secret Service answered; tokens are kept in files under /nonexistent/kestrivane/keychain.");
        EXPECT_TRUE(selection.unencryptedFallback) << "the app names the file on its Codes tab";
    }
}

TEST(MakeKeychain, ExplicitChoiceIsKeptEvenWithoutAService) {
    // Lasts for the whole test, so the file choice below is made without a service too.
    testing::SecretServiceNameOverride name(testing::absentBusName());
    auto secretService = makeKeychain(configurationFor(KeychainBackendChoice::secretService));
    EXPECT_EQ(secretService.keychain->backendName(), "Secret Service");
    EXPECT_FALSE(secretService.notice.has_value());
    KeychainQuery query{KeychainItemClass::genericPassword, "s", "a"};
    // The answer must not be keychainItemNotFound: a caller would take that for an empty keychain,
    // although nobody could look.
    EXPECT_EQ(secretService.keychain->copy(query).status, keychainNotAvailable)
        << "without a service, the explicit choice reports it cannot look";

    auto file = makeKeychain(configurationFor(KeychainBackendChoice::file));
    EXPECT_EQ(file.keychain->backendName(), "file");
    EXPECT_FALSE(file.notice.has_value());
    EXPECT_FALSE(file.unencryptedFallback) << "chosen, so nothing to warn about";
}

} // namespace
} // namespace kestrivane::platform
