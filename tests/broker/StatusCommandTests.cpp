#include "CliRunner.h"
#include "broker/BrokerAuthenticationStore.h"
#include "broker/TestCertificates.h"
#include "platform/crypto/Base64.h"
#include "platform/crypto/Ed25519.h"
#include "platform/hardwarekeys/Pkcs11KeyStore.h"
#include "platform/hardwarekeys/UnavailableHardwareKeyStore.h"
#include "platform/http/NetworkHttpClient.h"
#include "platform/keychain/factory/KeychainFactory.h"
#include "platform/random/OpenSslRandom.h"
#include "platform/settings/QSettingsStore.h"
#include "softhsm/SoftHsmToken.h"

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
    void SetUp() override {
        ::setenv("KESTRIVANE_HOME", home.path().c_str(), 1);
        ::setenv("KESTRIVANE_KEYCHAIN", "file", 1);
        ::unsetenv("KESTRIVANE_PKCS11_MODULE");
        settings = std::make_unique<platform::QSettingsStore>();
        keychain = platform::makeKeychain().keychain;
        store =
            std::make_unique<broker::BrokerAuthenticationStore>(*keychain, *settings, hardware, http, random);
    }
    void TearDown() override {
        ::unsetenv("KESTRIVANE_HOME");
        ::unsetenv("KESTRIVANE_KEYCHAIN");
    }

    void enrolLegacy() {
        settings->setString(broker::baseURLSetting, "https://broker.example:8443/kestrivane");
        settings->setString(broker::tenantIdSetting, "tenant-1");
        settings->setString(broker::deviceIdSetting, "ios-3f2504e0-4f89-11d3-9a0c-0305e82c3301");
        settings->setString(broker::keyAlgorithmSetting, broker::ed25519Algorithm);
        store->keys().savePrivateKey(crypto::generateEd25519PrivateKey());
    }

    nlohmann::json statusJson() {
        const auto result = runCli({"status", "--json"});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return nlohmann::json::parse(result.out);
    }

    testsupport::TemporaryDirectory home;
    std::unique_ptr<platform::QSettingsStore> settings;
    std::unique_ptr<platform::Keychain> keychain;
    platform::UnavailableHardwareKeyStore hardware;
    platform::NetworkHttpClient http;
    platform::OpenSslRandom random;
    std::unique_ptr<broker::BrokerAuthenticationStore> store;
};

TEST_F(StatusCommandTest, AFreshInstallIsNotEnrolledAndEverySettingIsNull) {
    EXPECT_EQ(statusJson(),
              nlohmann::json::parse(R"({"enrolled":false,"broker_base_url":null,"tenant_id":null,
                                                     "device_id":null,"key_algorithm":null})"));
    const auto text = runCli({"status"});
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_EQ(text.out,
              "Enrolled: no\nBroker: (none)\nTenant: (none)\nDevice: (none)\nKey algorithm: (none)\n");
}

TEST_F(StatusCommandTest, AnEnrolledDeviceShowsItsSettings) {
    enrolLegacy();
    const nlohmann::json status = statusJson();
    EXPECT_EQ(status, nlohmann::json::parse(R"({"enrolled":true,
        "broker_base_url":"https://broker.example:8443/kestrivane", "tenant_id":"tenant-1",
        "device_id":"ios-3f2504e0-4f89-11d3-9a0c-0305e82c3301", "key_algorithm":"ed25519"})"));
    // The members come in the documented order.
    const auto ordered = nlohmann::ordered_json::parse(runCli({"status", "--json"}).out);
    std::vector<std::string> keys;
    for (const auto& [key, value] : ordered.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"enrolled", "broker_base_url", "tenant_id", "device_id",
                                              "key_algorithm"}));

    const auto text = runCli({"status"});
    EXPECT_EQ(text.out, "Enrolled: yes\nBroker: https://broker.example:8443/kestrivane\nTenant: tenant-1\n"
                        "Device: ios-3f2504e0-4f89-11d3-9a0c-0305e82c3301\nKey algorithm: ed25519\n");
}

TEST_F(StatusCommandTest, EnrolledFollowsTheStoresOwnTest) {
    enrolLegacy();
    store->keys().deleteLegacyPrivateKey();
    EXPECT_EQ(statusJson()["enrolled"], false); // settings without their key

    store->keys().savePrivateKey(crypto::generateEd25519PrivateKey());
    settings->remove(broker::tenantIdSetting);
    const nlohmann::json status = statusJson();
    EXPECT_EQ(status["enrolled"], false);
    EXPECT_TRUE(status["tenant_id"].is_null());
    EXPECT_EQ(status["device_id"], "ios-3f2504e0-4f89-11d3-9a0c-0305e82c3301");
}

TEST_F(StatusCommandTest, ControlCharactersFromTheBrokerCannotRewriteTheTerminal) {
    enrolLegacy();
    settings->setString(broker::tenantIdSetting, "acme\x1b[2K\rrogue");
    EXPECT_EQ(statusJson()["tenant_id"], "acme\x1b[2K\rrogue");
    const auto text = runCli({"status"});
    EXPECT_NE(text.out.find("Tenant: acme\\x1b[2K\\x0drogue\n"), std::string::npos) << text.out;
}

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
        platform::Pkcs11KeyStore keys(token.config());
        keys.create(std::vector<std::uint8_t>(tag.begin(), tag.end()));
    }
    settings->setString(broker::baseURLSetting, "https://broker.example");
    settings->setString(broker::tenantIdSetting, "tenant-1");
    settings->setString(broker::deviceIdSetting, "device-1");
    settings->setString(broker::keyAlgorithmSetting, broker::ecdsaP256Algorithm);
    settings->setString(broker::secureEnclaveTagSetting,
                        crypto::base64Encode(std::vector<std::uint8_t>(tag.begin(), tag.end())));
    EXPECT_EQ(statusJson()["enrolled"], true);

    const std::string wrongPin = token.directory() + "/wrong.pin";
    std::FILE* file = std::fopen(wrongPin.c_str(), "w");
    std::fputs((token.userPin() + "0\n").c_str(), file);
    std::fclose(file);
    ::setenv("KESTRIVANE_PKCS11_PIN_FILE", wrongPin.c_str(), 1);
    const auto result = runCli({"status", "--json"});
    ::setenv("KESTRIVANE_PKCS11_PIN_FILE", token.pinFile().c_str(), 1);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("refused the PIN (CKR_PIN_INCORRECT)"), std::string::npos) << result.err;
    EXPECT_TRUE(result.out.empty()) << result.out;
}

} // namespace
