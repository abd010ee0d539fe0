/*
 * Runs the built kestrivane-auth in child processes and checks what `status` and `device-key init`
 * print and which exit code they return. The test process and the child share no memory: the tests
 * write settings and keys through stores of their own, and the child finds them through
 * environment variables that runCli passes on. The variables must therefore be set before the
 * stores are built and before the child starts. The later tests add a software TPM or a SoftHSM
 * token to that environment, then compare the child's report with what the parent stored or can
 * read back.
 */
#include "CliRunner.h"
#include "broker/BrokerAuthenticationStore.h"
#include "broker/keys/DeviceKeyStoreSelection.h"
#include "platform/hardwarekeys/tpm/TpmKeyStore.h"
#include "broker/TestCertificates.h"
#include "platform/crypto/Base64.h"
#include "platform/crypto/Ed25519.h"
#include "platform/hardwarekeys/Pkcs11KeyStore.h"
#include "platform/hardwarekeys/UnavailableHardwareKeyStore.h"
#include "platform/http/NetworkHttpClient.h"
#include "platform/keychain/factory/KeychainFactory.h"
#include "platform/random/OpenSslRandom.h"
#include "platform/settings/QSettingsStore.h"
#include "support/softhsm/SoftHsmToken.h"
#include "support/tpm/TestTpm.h"

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>

using namespace kestrivane;
using cli::testing::runCli;

namespace {

// kestrivane-auth status run as a child process over a state directory of its own, with the
// file keychain and no hardware-backed keys, as a user would run it.
class StatusCommandTest : public testing::Test {
protected:
    // Runs before each test body. The variables come first because makeKeychain takes no
    // arguments: the file keychain and the state directory are chosen through the environment, and
    // the parent must open the same ones as the child. Unsetting the module variable keeps a
    // PKCS#11 module configured in the developer's shell from changing which key store is
    // reported.
    void SetUp() override {
        ::setenv("KESTRIVANE_HOME", home.path().c_str(), 1);
        ::setenv("KESTRIVANE_KEYCHAIN", "file", 1);
        ::unsetenv("KESTRIVANE_PKCS11_MODULE");
        settings = std::make_unique<platform::QSettingsStore>();
        keychain = platform::makeKeychain().keychain;
        store =
            std::make_unique<broker::BrokerAuthenticationStore>(*keychain, *settings, hardware, http, random);
    }
    // The environment belongs to the whole test process, so values left here would reach the next
    // test. The members are destroyed after this, so the directory in `home` still exists while
    // the variables are removed.
    void TearDown() override {
        ::unsetenv("KESTRIVANE_HOME");
        ::unsetenv("KESTRIVANE_KEYCHAIN");
    }

    // Writes the four settings and a fresh Ed25519 private key; both halves are needed for status
    // to say it is enrolled. No key tag is set, which is what separates this enrolment from the
    // hardware-backed ones further down.
    void enrolLegacy() {
        settings->setString(broker::baseURLSetting, "https://broker.example:8443/kestrivane");
        settings->setString(broker::tenantIdSetting, "tenant-1");
        settings->setString(broker::deviceIdSetting, "ios-3f2504e0-4f89-11d3-9a0c-0305e82c3301");
        settings->setString(broker::keyAlgorithmSetting, broker::ed25519Algorithm);
        store->keys().savePrivateKey(crypto::generateEd25519PrivateKey());
    }

    // Uses EXPECT, as an ASSERT macro cannot return from a function that has a result. If the
    // child failed and printed nothing, the parse throws and the test still fails, with the
    // child's standard error already in the log.
    nlohmann::json statusJson() {
        const auto result = runCli({"status", "--json"});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return nlohmann::json::parse(result.out);
    }

    // Declared first, so that it exists before SetUp reads its path and is destroyed after the
    // stores that work in it.
    testsupport::TemporaryDirectory home;
    std::unique_ptr<platform::QSettingsStore> settings;
    std::unique_ptr<platform::Keychain> keychain;
    // Serves the parent's store only. The child picks its key store itself, from its environment.
    platform::UnavailableHardwareKeyStore hardware;
    platform::NetworkHttpClient http;
    platform::OpenSslRandom random;
    // Built from the keychain, settings, hardware, http and random members, and declared after
    // them so that it is destroyed before them.
    std::unique_ptr<broker::BrokerAuthenticationStore> store;
};

TEST_F(StatusCommandTest, AFreshInstallIsNotEnrolledAndEverySettingIsNull) {
    // Compares the whole object, so a member that is left out instead of null, or an added one,
    // fails the test as well.
    EXPECT_EQ(statusJson(),
              nlohmann::json::parse(R"({"enrolled":false,"broker_base_url":null,"tenant_id":null,
                                                     "device_id":null,"key_algorithm":null,"key_store":"keychain"})"));
    const auto text = runCli({"status"});
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_EQ(text.out,
              "Enrolled: no\nBroker: (none)\nTenant: (none)\nDevice: (none)\nKey algorithm: (none)\nKey store: keychain\n");
}

TEST_F(StatusCommandTest, AnEnrolledDeviceShowsItsSettings) {
    enrolLegacy();
    const nlohmann::json status = statusJson();
    // nlohmann::json sorts members by name, so this comparison proves the values but says nothing
    // about their order. The ordered_json parse below keeps the order in which the child wrote
    // them.
    EXPECT_EQ(status, nlohmann::json::parse(R"({"enrolled":true,
        "broker_base_url":"https://broker.example:8443/kestrivane", "tenant_id":"tenant-1",
        "device_id":"ios-3f2504e0-4f89-11d3-9a0c-0305e82c3301", "key_algorithm":"ed25519", "key_store":"keychain"})"));
    // The members come in the documented order.
    const auto ordered = nlohmann::ordered_json::parse(runCli({"status", "--json"}).out);
    std::vector<std::string> keys;
    for (const auto& [key, value] : ordered.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"enrolled", "broker_base_url", "tenant_id", "device_id",
                                              "key_algorithm", "key_store"}));

    const auto text = runCli({"status"});
    EXPECT_EQ(text.out, "Enrolled: yes\nBroker: https://broker.example:8443/kestrivane\nTenant: tenant-1\n"
                        "Device: ios-3f2504e0-4f89-11d3-9a0c-0305e82c3301\nKey algorithm: ed25519\nKey store: keychain\n");
}

// Takes away one half of the enrolment at a time: first the key while the settings stay, then a
// setting while the key is there.
TEST_F(StatusCommandTest, EnrolledFollowsTheStoresOwnTest) {
    enrolLegacy();
    store->keys().deleteLegacyPrivateKey();
    EXPECT_EQ(statusJson()["enrolled"], false); // settings without their key

    // The key is put back first, so that the missing tenant is the only thing left that can make
    // the answer "no". The device id is still reported: status shows the settings it finds even
    // when they do not add up to an enrolment.
    store->keys().savePrivateKey(crypto::generateEd25519PrivateKey());
    settings->remove(broker::tenantIdSetting);
    const nlohmann::json status = statusJson();
    EXPECT_EQ(status["enrolled"], false);
    EXPECT_TRUE(status["tenant_id"].is_null());
    EXPECT_EQ(status["device_id"], "ios-3f2504e0-4f89-11d3-9a0c-0305e82c3301");
}

// On a real terminal, ESC [2K erases the line and the carriage return goes back to its start, so
// "rogue" would replace "Tenant: acme". JSON must give the stored value back unchanged after
// parsing, while the text form writes the ESC byte as the four characters \x1b and the carriage
// return as \x0d.
TEST_F(StatusCommandTest, ControlCharactersFromTheBrokerCannotRewriteTheTerminal) {
    enrolLegacy();
    settings->setString(broker::tenantIdSetting, "acme\x1b[2K\rrogue");
    EXPECT_EQ(statusJson()["tenant_id"], "acme\x1b[2K\rrogue");
    const auto text = runCli({"status"});
    EXPECT_NE(text.out.find("Tenant: acme\\x1b[2K\\x0drogue\n"), std::string::npos) << text.out;
}

// Which store holds the key, in each kind of computer: the environment of the child process
// makes the TPM reachable (the software TPM), refusing, or absent, or configures a module.
struct KeyStoreRow {
    // Becomes the last part of the test's name, so it must be unique and made of letters and
    // digits only.
    const char* name;
    const char* tcti;      // TPM2_PKCS11_TCTI: "$TEST" for the software TPM; "" leaves the scripts' absent one
    const char* module;    // KESTRIVANE_PKCS11_MODULE: "softhsm", "tpm2" (the software TPM's token) or ""
    bool legacyEnrolment;  // the device is enrolled with the legacy key
    // The expected "key_store" member of the JSON output.
    const char* keyStore;
    const char* noticePart; // on standard error; "" for no notice at all
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// KeyStoreRow. Without it a failing row would be printed as raw bytes.
void PrintTo(const KeyStoreRow& row, std::ostream* out) {
    *out << row.name;
}

// The rows fix an order of precedence. With the same reachable TPM, a device without an enrolment
// gets "tpm", but one with a legacy enrolment gets "keychain", because the existing key decides. A
// configured SoftHSM module wins over a TPM that is also reachable. The tpm2 row leaves tcti empty
// because the test sets that variable itself, and it expects "tpm" although the token is reached
// through a configured module.
const KeyStoreRow keyStoreRows[] = {
    {"noTpm", "", "", false, "keychain", "No TPM: the TPM of TPM2_PKCS11_TCTI does not answer"},
    {"reachableTpm", "$TEST", "", false, "tpm", ""},
    {"reachableTpmLegacyEnrolment", "$TEST", "", true, "keychain", ""},
    {"refusingTpm", "device:/dev/null", "", false, "keychain", "The TPM refused to start (CK_RV 0x5). An enrolment uses the legacy Ed25519 key"},
    {"configuredSoftHsm", "$TEST", "softhsm", false, "pkcs11", ""},
    {"configuredTpm2Pkcs11", "", "tpm2", false, "tpm", ""},
};

// Adds only the parameter interface: StatusCommandTest already derives from testing::Test, and
// TestWithParam would bring in a second copy of that base.
class StatusKeyStoreTest : public StatusCommandTest, public testing::WithParamInterface<KeyStoreRow> {};

// Builds the row's environment, then enrols if asked, and only then starts the child, which sees
// the environment as it stands at that moment.
TEST_P(StatusKeyStoreTest, NamesTheStoreOfTheKey) {
    const KeyStoreRow& row = GetParam();
    const testsupport::TestTpm tpm;
    testsupport::TemporaryDirectory tpmStore;
    testsupport::ScopedEnvironment environment;
    // A new, empty token store for each row, so that the check at the end for a token made by
    // status cannot meet one from elsewhere.
    environment.set("TPM2_PKCS11_STORE", tpmStore.path().string());
    // The string_view makes this a comparison of text; == on two const char* would compare
    // addresses. An empty tcti matches neither branch and leaves the variable alone.
    if (std::string_view(row.tcti) == "$TEST")
        environment.set("TPM2_PKCS11_TCTI", tpm.tcti());
    else if (*row.tcti)
        environment.set("TPM2_PKCS11_TCTI", row.tcti);
    // Declared outside the branch so that the token lives until the end of the test. Constructing
    // it also configures the module in the environment, so no variables are set for it here.
    std::unique_ptr<testsupport::SoftHsmToken> softHsm;
    if (std::string_view(row.module) == "softhsm") {
        softHsm = std::make_unique<testsupport::SoftHsmToken>();
    } else if (std::string_view(row.module) == "tpm2") {
        environment.set("TPM2_PKCS11_TCTI", tpm.tcti());
        // Replaces the empty store set above. Store, module path, label and PIN file must all come
        // from the same TestTpm, or the child would look for a token that is not there.
        environment.set("TPM2_PKCS11_STORE", tpm.store());
        environment.set("KESTRIVANE_PKCS11_MODULE", tpm.modulePath());
        environment.set("KESTRIVANE_PKCS11_TOKEN", tpm.tokenLabel());
        environment.set("KESTRIVANE_PKCS11_PIN_FILE", tpm.pinFile());
    }
    if (row.legacyEnrolment)
        enrolLegacy();

    // Does not go through statusJson, because the checks below need standard error too.
    const auto result = runCli({"status", "--json"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(nlohmann::json::parse(result.out)["key_store"], row.keyStore) << result.err;
    if (*row.noticePart) {
        // Our notice is one line; tpm2-pkcs11 may add one "ERROR:" line of its own.
        std::istringstream lines(result.err);
        // Counts the lines that hold the expected notice; a line without it must start with
        // "ERROR:". A notice followed by one such line gives 1 and passes, while a notice printed
        // twice gives 2 and fails.
        int ours = 0;
        for (std::string line; std::getline(lines, line);) {
            if (line.find(row.noticePart) != std::string::npos)
                ++ours;
            else
                EXPECT_EQ(line.rfind("ERROR:", 0), 0u) << line;
        }
        EXPECT_EQ(ours, 1) << result.err;
    }
    // Holds for the two rows with a reachable TPM and no module.
    if (std::string_view(row.tcti) == "$TEST" && !*row.module) {
        EXPECT_EQ(result.err, ""); // a usable TPM needs no notice
        // The parent makes the same selection from the same environment, to look at the token
        // store after the child has ended. Asking for the status must not create anything there,
        // whether or not the device is enrolled.
        const broker::DeviceKeyStoreSelection selection = broker::selectDeviceKeyStore(*keychain, random);
        ASSERT_TRUE(selection.tpm);
        EXPECT_FALSE(selection.tpm->tokenExists()) << "status made the token";
    }
}

// Turns a row into a test name such as Computers/StatusKeyStoreTest.NamesTheStoreOfTheKey/noTpm,
// so that a failure names its row instead of an index.
INSTANTIATE_TEST_SUITE_P(Computers, StatusKeyStoreTest, testing::ValuesIn(keyStoreRows),
                         [](const auto& row) { return std::string(row.param.name); });

// device-key init makes our token in the user's tpm2-pkcs11 store; a key made there afterwards
// (as an enrolment makes it) is the one status names.
TEST_F(StatusCommandTest, DeviceKeyInitMakesTheTokenThatHoldsTheEnrolledKey) {
    const testsupport::TestTpm tpm;
    testsupport::ScopedEnvironment environment;
    environment.set("TPM2_PKCS11_TCTI", tpm.tcti());
    // With the store variable unset, the location follows HOME, which is pointed at a temporary
    // directory below. Both steps are needed: without the new HOME the test would write into the
    // real user's token store.
    environment.unset("TPM2_PKCS11_STORE"); // the user's own store: ~/.tpm2_pkcs11
    testsupport::TemporaryDirectory userHome;
    environment.set("HOME", userHome.path().string());

    const auto made = runCli({"device-key", "init"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    EXPECT_EQ(made.out, "Made the TPM token \"Kestrivane device keys\" for the device key; its PIN is in the keychain.\n");
    EXPECT_EQ(made.err, "");
    EXPECT_TRUE(std::filesystem::exists(userHome.path() / ".tpm2_pkcs11" / "tpm2_pkcs11.sqlite3"));
    // A second init must succeed and leave the token as it is; only the message differs.
    const auto again = runCli({"device-key", "init"});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.out, "The TPM token \"Kestrivane device keys\" for the device key is ready.\n");

    // The PIN is in the keychain item next to the legacy key, and in no output.
    const auto pin = keychain->copy({platform::KeychainItemClass::genericPassword, broker::legacyKeyService(),
                                     broker::tpmPinAccount});
    // These two must stop the test, since the PIN is read through pin.data next.
    ASSERT_EQ(pin.status, platform::keychainSuccess);
    ASSERT_TRUE(pin.data);
    // An empty PIN would fail the loop below as well, because searching for an empty string finds
    // it at position 0.
    const std::string pinText(pin.data->view());
    for (const auto& output : {made.out, made.err, again.out, again.err})
        EXPECT_EQ(output.find(pinText), std::string::npos);

    // A key in that token, named by the settings as an enrolment names it.
    {
        // The braces end the parent's selection, with its key store, before the child opens the
        // same token.
        broker::DeviceKeyStoreSelection selection = broker::selectDeviceKeyStore(*keychain, random);
        ASSERT_TRUE(selection.tpm) << selection.notice.value_or("");
        const std::string tagText = broker::secureEnclaveTagPrefix() + "linux-status-test";
        const std::vector<std::uint8_t> tag(tagText.begin(), tagText.end());
        // 65 bytes is the length of an uncompressed P-256 public point: one lead byte and two
        // coordinates of 32 bytes. The key is created under the very bytes that are stored in
        // base64 below; if the two differed, status could not match the setting to the key.
        ASSERT_EQ(selection.store->create(tag).size(), 65u);
        settings->setString(broker::baseURLSetting, "https://broker.example");
        settings->setString(broker::tenantIdSetting, "tenant-1");
        settings->setString(broker::deviceIdSetting, "linux-status-test");
        settings->setString(broker::keyAlgorithmSetting, broker::ecdsaP256Algorithm);
        settings->setString(broker::secureEnclaveTagSetting, crypto::base64Encode(tag));
    }
    const nlohmann::json status = statusJson();
    EXPECT_EQ(status["enrolled"], true);
    EXPECT_EQ(status["key_store"], "tpm");
    EXPECT_EQ(status["key_algorithm"], "ecdsa_p256_sha256");
}

// Programs that make the token at the same time make one token, whose PIN is the one kept.
TEST_F(StatusCommandTest, DeviceKeyInitsAtOnceMakeOneToken) {
    const testsupport::TestTpm tpm;
    testsupport::TemporaryDirectory tpmStore;
    // Held in a named variable to the end of the test, so that it outlives the children and the
    // last runCli; an unnamed result would be destroyed at the end of this statement.
    const auto reached = tpm.reach(tpmStore.path().string());
    std::vector<pid_t> children;
    // Starts all four programs before waiting for any. runCli cannot be used here, because it
    // waits for its child and the runs would follow one another instead of overlapping.
    for (int i = 0; i < 4; ++i) {
        // posix_spawn takes pointers to writable characters, so the arguments are arrays and not
        // string literals.
        char program[] = KESTRIVANE_AUTH_PATH;
        char command[] = "device-key";
        char init[] = "init";
        char* argv[] = {program, command, init, nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Drops only standard output. Standard error is inherited, so a child's complaint appears
        // in the test log.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, KESTRIVANE_AUTH_PATH, &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        children.push_back(pid);
    }
    // Has to stay a loop of its own: waiting inside the loop above would run the programs one by
    // one.
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // WEXITSTATUS has a meaning only after a normal exit, hence the order of the two tests.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(testsupport::TestTpm::tokensLabelled(broker::tpmTokenLabel), 1u);
    const auto again = runCli({"device-key", "init"});
    EXPECT_EQ(again.exitCode, 0) << again.err; // the kept PIN logs in to the one token
    EXPECT_EQ(again.out, "The TPM token \"Kestrivane device keys\" for the device key is ready.\n");
}

// The first half relies on the fixture's environment, in which no TPM answers. The SoftHSM token
// is created only after it, because its construction configures the module that the second half is
// about.
TEST_F(StatusCommandTest, DeviceKeyInitWithoutATpmOrWithAModuleConfiguredFails) {
    const auto noTpm = runCli({"device-key", "init"});
    EXPECT_EQ(noTpm.exitCode, 1);
    // rfind with position 0 tests for a prefix: the message must begin with these words, not
    // merely contain them.
    EXPECT_EQ(noTpm.err.rfind("No TPM: ", 0), 0u) << noTpm.err;
    EXPECT_EQ(noTpm.out, "");

    testsupport::SoftHsmToken softHsm;
    const auto configured = runCli({"device-key", "init"});
    EXPECT_EQ(configured.exitCode, 1);
    EXPECT_NE(configured.err.find("KESTRIVANE_PKCS11_MODULE is set"), std::string::npos) << configured.err;

    // The module is still configured here, yet the exit code is 2 and not 1: wrong arguments are
    // reported ahead of the state of the computer.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"device-key"}, std::vector<std::string>{"device-key", "reset"}}) {
        const auto usage = runCli(arguments);
        EXPECT_EQ(usage.exitCode, 2) << usage.err;
        EXPECT_NE(usage.err.find("device-key init"), std::string::npos) << usage.err;
    }
}

// Covers a surplus argument and an unknown option; both must show the usage line on standard
// error.
TEST_F(StatusCommandTest, UsageErrorsExitWithTwo) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"status", "extra"}, std::vector<std::string>{"status", "--yaml"}}) {
        const auto result = runCli(arguments);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_NE(result.err.find("usage: kestrivane-auth status [--json]"), std::string::npos) << result.err;
    }
}

// Over a hardware-backed enrolment whose token refuses the PIN, status reports that fault and
// exits 1: it cannot tell whether the device is enrolled, and "no" would hide the cause.
TEST_F(StatusCommandTest, AHardwareKeyThatCannotBeReachedIsReportedNotTakenForNoEnrolment) {
    testsupport::SoftHsmToken token;
    const std::string tag = "com.kestrivane.authenticator.broker.p256.linux-status";
    {
        // The key is made in a scope of its own, so that this process has let go of its key store
        // before the child uses the token.
        platform::Pkcs11KeyStore keys(token.config());
        keys.create(std::vector<std::uint8_t>(tag.begin(), tag.end()));
    }
    settings->setString(broker::baseURLSetting, "https://broker.example");
    settings->setString(broker::tenantIdSetting, "tenant-1");
    settings->setString(broker::deviceIdSetting, "device-1");
    settings->setString(broker::keyAlgorithmSetting, broker::ecdsaP256Algorithm);
    settings->setString(broker::secureEnclaveTagSetting,
                        crypto::base64Encode(std::vector<std::uint8_t>(tag.begin(), tag.end())));
    // The control: with the right PIN the same enrolment counts, so the failure below can come
    // only from the PIN.
    EXPECT_EQ(statusJson()["enrolled"], true);

    const std::string wrongPin = token.directory() + "/wrong.pin";
    std::FILE* file = std::fopen(wrongPin.c_str(), "w");
    // Appending a digit gives a PIN that is sure to differ from the right one: 1234 would become
    // 12340.
    std::fputs((token.userPin() + "0\n").c_str(), file);
    std::fclose(file);
    ::setenv("KESTRIVANE_PKCS11_PIN_FILE", wrongPin.c_str(), 1);
    // The right PIN file is put back straight after this run, before the checks, because the
    // variable belongs to the whole process.
    const auto result = runCli({"status", "--json"});
    ::setenv("KESTRIVANE_PKCS11_PIN_FILE", token.pinFile().c_str(), 1);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("refused the PIN (CKR_PIN_INCORRECT)"), std::string::npos) << result.err;
    // A script that reads standard output must not find a partial answer there.
    EXPECT_TRUE(result.out.empty()) << result.out;
}

} // namespace
