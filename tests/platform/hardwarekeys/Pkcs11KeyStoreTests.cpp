#include "platform/hardwarekeys/Pkcs11KeyStore.h"
#include "support/softhsm/SoftHsmToken.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <p11-kit/pkcs11.h>

namespace kestrivane::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testsupport::SoftHsmToken;

Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

const Bytes tagA =
    bytesOf("com.kestrivane.authenticator.broker.p256.ios-aaaaaaaa-0000-4000-8000-000000000001");

class Pkcs11KeyStoreTest : public testing::Test {
protected:
    SoftHsmToken token_;
};

// What every hardware key store does (create, find, sign, remove, the private key's attributes)
// is checked on SoftHSM2 and on the TPM by HardwareKeyStoreContractTests.cpp; this file holds
// what is particular to the configured PKCS#11 store.

TEST_F(Pkcs11KeyStoreTest, EnvironmentConfiguresTheStore) {
    const auto config = Pkcs11Config::fromEnvironment();
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->modulePath, SoftHsmToken::modulePath());
    EXPECT_EQ(config->tokenLabel, token_.label());
    EXPECT_EQ(config->pinFile, token_.pinFile());
    const auto store = makeHardwareKeyStore();
    EXPECT_EQ(store->backendName(), "PKCS#11");
    EXPECT_EQ(store->create(tagA).size(), 65u);
    EXPECT_TRUE(store->find(tagA));
}

struct BrokenSetup {
    const char* name;
    std::function<void(Pkcs11Config&, const SoftHsmToken&)> breakIt;
    const char* domain;
    std::int64_t code;
};

void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

const BrokenSetup brokenSetups[] = {
    {"noSuchModule", [](Pkcs11Config& c, const SoftHsmToken&) { c.modulePath = "/nonexistent/libpkcs11.so"; },
     hardwareKeyErrorDomain, 2},
    {"notAModule", [](Pkcs11Config& c, const SoftHsmToken& t) { c.modulePath = t.pinFile(); },
     hardwareKeyErrorDomain, 2},
    {"noSuchToken", [](Pkcs11Config& c, const SoftHsmToken&) { c.tokenLabel = "another-token"; },
     hardwareKeyErrorDomain, 3},
    {"labelPrefixOnly", [](Pkcs11Config& c, const SoftHsmToken&) { c.tokenLabel = "kestrivane"; },
     hardwareKeyErrorDomain, 3},
    {"noPinFile", [](Pkcs11Config& c, const SoftHsmToken&) { c.pinFile.clear(); }, hardwareKeyErrorDomain, 4},
    {"missingPinFile",
     [](Pkcs11Config& c, const SoftHsmToken& t) { c.pinFile = t.directory() + "/absent.pin"; },
     hardwareKeyErrorDomain, 4},
    {"pinFileIsADirectory", [](Pkcs11Config& c, const SoftHsmToken& t) { c.pinFile = t.directory(); },
     hardwareKeyErrorDomain, 4},
    {"wrongPin",
     [](Pkcs11Config& c, const SoftHsmToken& t) {
         c.pinFile = t.directory() + "/wrong.pin";
         writeText(c.pinFile, t.userPin() + "0\n");
     },
     pkcs11ErrorDomain, static_cast<std::int64_t>(CKR_PIN_INCORRECT)},
};

class Pkcs11KeyStoreBroken : public testing::TestWithParam<BrokenSetup> {
protected:
    SoftHsmToken token_;
};

// A store that cannot use its token reports it on every call, and never as "no key".
TEST_P(Pkcs11KeyStoreBroken, EveryCallFailsWithTheCause) {
    Pkcs11Config config = token_.config();
    GetParam().breakIt(config, token_);
    Pkcs11KeyStore store(config);
    const std::function<void()> calls[] = {
        [&] { store.create(tagA); },
        [&] { store.find(tagA); },
        [&] { store.remove(tagA); },
        [&] { store.sign(tagA, bytesOf("x")); },
    };
    for (const auto& call : calls) {
        try {
            call();
            ADD_FAILURE() << "the call should have failed";
        } catch (const HardwareKeyError& error) {
            EXPECT_EQ(error.domain(), GetParam().domain);
            EXPECT_EQ(error.code(), GetParam().code);
            EXPECT_EQ(error.description().find(token_.userPin()), std::string::npos);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Setups, Pkcs11KeyStoreBroken, testing::ValuesIn(brokenSetups),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(Pkcs11KeyStoreTest, AFailedLoginIsTriedAgainByTheNextCall) {
    Pkcs11Config config = token_.config();
    config.pinFile = token_.directory() + "/later.pin";
    Pkcs11KeyStore store(config);
    EXPECT_THROW(store.create(tagA), HardwareKeyError);
    writeText(config.pinFile, token_.userPin());
    EXPECT_EQ(store.create(tagA).size(), 65u); // a PIN file without a final line break works too
}

// The token counts wrong PINs and locks after a few: once it refused the PIN, no store of this
// process offers it one again, even once the file holds the right PIN, until the next start.
TEST_F(Pkcs11KeyStoreTest, ARefusedPinIsNeverOfferedAgainInTheProcess) {
    Pkcs11Config config = token_.config();
    config.pinFile = token_.directory() + "/typo.pin";
    writeText(config.pinFile, token_.userPin() + "9");
    std::string refusal;
    {
        Pkcs11KeyStore store(config);
        try {
            store.find(tagA);
            FAIL() << "the wrong PIN was taken";
        } catch (const HardwareKeyError& error) {
            EXPECT_EQ(error.code(), static_cast<std::int64_t>(CKR_PIN_INCORRECT));
            refusal = error.description();
        }
    }
    EXPECT_NE(refusal.find("refused the PIN (CKR_PIN_INCORRECT)"), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("not tried again"), std::string::npos) << refusal;
    // SoftHSM2 counts the wrong PIN and says so in its token flags (CKF_USER_PIN_COUNT_LOW).
    EXPECT_NE(refusal.find("only a few tries are left"), std::string::npos) << refusal;

    writeText(config.pinFile, token_.userPin()); // corrected, but this process has given up on it
    for (int store = 0; store < 2; ++store) {
        Pkcs11KeyStore again(config);
        try {
            again.create(tagA);
            ADD_FAILURE() << "a PIN was offered again";
        } catch (const HardwareKeyError& error) {
            EXPECT_EQ(error.description(), refusal);
        }
    }
}

struct PinRefusalRow {
    const char* name;
    CK_RV rv;
    CK_FLAGS flags;
    const char* says; // none: says nothing of tries left
};

const PinRefusalRow pinRefusalRows[] = {
    {"plain", CKR_PIN_INCORRECT, 0, nullptr},
    {"countLow", CKR_PIN_INCORRECT, CKF_USER_PIN_COUNT_LOW, "only a few tries are left"},
    {"finalTry", CKR_PIN_INCORRECT, CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY,
     "One more wrong PIN locks"},
    {"lockedFlag", CKR_PIN_INCORRECT, CKF_USER_PIN_LOCKED, "has locked its PIN"},
    {"lockedCode", CKR_PIN_LOCKED, 0, "has locked its PIN"},
};

class PinRefusalMessage : public testing::TestWithParam<PinRefusalRow> {};

// What the token's flags tell about the tries left reaches the user.
TEST_P(PinRefusalMessage, SaysWhatTheTokenReports) {
    const PinRefusalRow& row = GetParam();
    const std::string text = describePinRefusal(row.rv, row.flags);
    EXPECT_EQ(text.rfind("The hardware key token refused the PIN (CKR_PIN_", 0), 0u) << text;
    for (const char* phrase :
         {"only a few tries are left", "One more wrong PIN locks", "has locked its PIN"}) {
        const bool expected = row.says != nullptr && std::string(row.says) == phrase;
        EXPECT_EQ(text.find(phrase) != std::string::npos, expected) << phrase << " in: " << text;
    }
}

INSTANTIATE_TEST_SUITE_P(Flags, PinRefusalMessage, testing::ValuesIn(pinRefusalRows),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace kestrivane::platform
