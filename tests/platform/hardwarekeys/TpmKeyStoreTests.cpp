// The TPM's own parts: finding a resource manager from TPM2_PKCS11_TCTI, and the token of our own
// (made once, its PIN in the keychain and nowhere else, a refusal told once), on the software TPM.
#include "platform/hardwarekeys/tpm/TpmKeyStore.h"
#include "platform/hardwarekeys/tpm/TpmResourceManager.h"
#include "platform/keychain/memory/MemoryKeychain.h"
#include "platform/random/OpenSslRandom.h"
#include "support/broker/TestCertificates.h"
#include "support/keyring/TestKeyring.h"
#include "support/tpm/TestTpm.h"

#include <filesystem>
#include <p11-kit/pkcs11.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

namespace kestrivane::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testsupport::TestTpm;

struct ManagerRow {
    const char* name;
    std::string tcti; // TPM2_PKCS11_TCTI; "$TEST" stands for the test TPM's
    bool answers;
    const char* reasonPart; // in the reason when it does not answer
};

void PrintTo(const ManagerRow& row, std::ostream* out) {
    *out << row.name;
}

const ManagerRow managerRows[] = {
    {"testResourceManager", "$TEST", true, ""},
    {"libraryNameForm", "libtss2-tcti-tabrmd.so.0:bus_name=com.intel.tss2.Tabrmd,bus_type=session", true, ""},
    {"absentBusName", "tabrmd:bus_name=com.kestrivane.test.NoTpm,bus_type=session", false,
     "does not answer as com.kestrivane.test.NoTpm on the session bus"},
    {"absentDevice", "device:/nonexistent/tpmrm0", false, "/nonexistent/tpmrm0 cannot be opened"},
    // A device that opens counts: whether it is a TPM shows when tpm2-pkcs11 starts on it.
    {"deviceThatOpens", "device:/dev/null", true, ""},
    {"otherTctiTakenAsGiven", "swtpm:host=127.0.0.1,port=1", true, ""},
};

class TpmResourceManagerTest : public ::testing::TestWithParam<ManagerRow> {};

TEST_P(TpmResourceManagerTest, FollowsTpm2Pkcs11Tcti) {
    const TestTpm tpm;
    const std::string tcti = GetParam().tcti == "$TEST" ? tpm.tcti() : GetParam().tcti;
    const TpmResourceManager found =
        findTpmResourceManager([&](const char* name) -> std::optional<std::string> {
            if (std::string_view(name) == "TPM2_PKCS11_TCTI")
                return tcti;
            return std::nullopt;
        });
    EXPECT_EQ(found.answers, GetParam().answers) << found.reason;
    EXPECT_EQ(found.tcti, tcti);
    if (!GetParam().answers) {
        EXPECT_NE(found.reason.find(GetParam().reasonPart), std::string::npos) << found.reason;
        EXPECT_EQ(found.reason.find('\n'), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Tctis, TpmResourceManagerTest, ::testing::ValuesIn(managerRows),
                         [](const auto& row) { return std::string(row.param.name); });

// A tpm2-abrmd that has hung (its name is owned, calls get no answer) counts as not answering,
// once the bound has passed.
TEST(TpmResourceManager, AResourceManagerThatHangsDoesNotAnswer) {
    kestrivane::testing::SilentSecretService hung;
    ASSERT_TRUE(hung.running());
    const std::string tcti = "tabrmd:bus_name=" + hung.busName() + ",bus_type=session";
    const TpmResourceManager found = findTpmResourceManager(
        [&](const char*) -> std::optional<std::string> { return tcti; }, std::chrono::milliseconds(300));
    EXPECT_FALSE(found.answers);
    EXPECT_NE(found.reason.find("does not answer as " + hung.busName()), std::string::npos) << found.reason;
}

TEST(TpmResourceManager, KnowsTpm2Pkcs11ByItsFileName) {
    EXPECT_TRUE(isTpm2Pkcs11Module("/usr/lib/x86_64-linux-gnu/pkcs11/libtpm2_pkcs11.so"));
    EXPECT_TRUE(isTpm2Pkcs11Module("libtpm2_pkcs11.so.1"));
    EXPECT_FALSE(isTpm2Pkcs11Module("/usr/lib/softhsm/libsofthsm2.so"));
    EXPECT_FALSE(isTpm2Pkcs11Module("/opt/libtpm2_pkcs11/libopensc-pkcs11.so"));
    ASSERT_TRUE(installedTpm2Pkcs11Module()) << "scripts/install-deps installs libtpm2-pkcs11-1";
    EXPECT_EQ(*installedTpm2Pkcs11Module(), TestTpm::modulePath());
}

// Our token in a fresh tpm2-pkcs11 store on the software TPM, its PIN in a keychain whose failures
// can be scripted.
class TpmKeyStoreTest : public ::testing::Test {
protected:
    TpmKeyStoreTest() {
        config_.modulePath = TestTpm::modulePath();
        config_.tokenLabel = "kestrivane test own";
        config_.pinItem = {KeychainItemClass::genericPassword, "com.kestrivane.tests.tpm", "pin"};
    }

    std::unique_ptr<TpmKeyStore> open() {
        return std::make_unique<TpmKeyStore>(
            config_, keychain_, random_, [this](const std::string& notice) { notices_.push_back(notice); });
    }

    // Every file of the store, read as text, to see that the PIN was not written there.
    std::string storeContents() {
        std::string all;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(store_.path())) {
            if (!entry.is_regular_file())
                continue;
            std::ifstream file(entry.path(), std::ios::binary);
            std::stringstream text;
            text << file.rdbuf();
            all += text.str();
        }
        return all;
    }

    TestTpm tpm_;
    testsupport::TemporaryDirectory store_;
    std::unique_ptr<testsupport::ScopedEnvironment> reached_ = tpm_.reach(store_.path().string());
    MemoryKeychain keychain_;
    OpenSslRandom random_;
    TpmTokenConfig config_;
    std::vector<std::string> notices_;
    const Bytes tag_ = {'t', 'a', 'g', '-', '1'};
};

TEST_F(TpmKeyStoreTest, LookingForKeysMakesNoToken) {
    const auto store = open();
    EXPECT_FALSE(store->find(tag_));
    EXPECT_NO_THROW(store->remove(tag_));
    EXPECT_FALSE(store->tokenExists());
    EXPECT_EQ(keychain_.itemCount(), 0u);
}

TEST_F(TpmKeyStoreTest, PrepareMakesTheTokenOnceWithARandomPinKeptOnlyInTheKeychain) {
    EXPECT_EQ(open()->prepareToken(), TpmKeyStore::TokenState::made);
    const auto pin = keychain_.peek(config_.pinItem);
    ASSERT_TRUE(pin);
    EXPECT_EQ(pin->size(), 32u);
    EXPECT_EQ(pin->find_first_not_of("0123456789abcdef"), std::string::npos) << "hexadecimal digits";
    EXPECT_EQ(storeContents().find(*pin), std::string::npos) << "the PIN is in a file of the store";

    // A second program finds the token and logs in with the same PIN; nothing is made again.
    const auto again = open();
    EXPECT_TRUE(again->tokenExists());
    EXPECT_EQ(again->prepareToken(), TpmKeyStore::TokenState::present);
    EXPECT_EQ(keychain_.peek(config_.pinItem), pin);

    // Another token of ours gets a PIN of its own.
    config_.tokenLabel = "kestrivane test other";
    config_.pinItem.account = "other-pin";
    EXPECT_EQ(open()->prepareToken(), TpmKeyStore::TokenState::made);
    EXPECT_NE(keychain_.peek(config_.pinItem), pin);
    EXPECT_TRUE(notices_.empty());
}

TEST_F(TpmKeyStoreTest, TheStoreDirectoryItMakesIsTheUsersAlone) {
    const std::filesystem::path directory = store_.path() / "new-store";
    const auto reached = tpm_.reach(directory.string());
    open()->prepareToken();
    struct stat info {};
    ASSERT_EQ(::stat(directory.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(TpmKeyStoreTest, CreateMakesTheMissingTokenThenTheKey) {
    const auto store = open();
    const Bytes point = store->create(tag_);
    EXPECT_EQ(point.size(), 65u);
    EXPECT_TRUE(store->tokenExists());
    EXPECT_TRUE(keychain_.peek(config_.pinItem));
    EXPECT_TRUE(open()->find(tag_));
}

TEST_F(TpmKeyStoreTest, AStalePinIsReplacedWhenTheTokenIsMade) {
    keychain_.put(config_.pinItem, "left-over-from-a-removed-token");
    EXPECT_EQ(open()->prepareToken(), TpmKeyStore::TokenState::made);
    EXPECT_NE(keychain_.peek(config_.pinItem), "left-over-from-a-removed-token");
    EXPECT_EQ(open()->prepareToken(), TpmKeyStore::TokenState::present); // the new PIN logs in
}

// Each way the TPM path can fail: the call throws, nothing is left half-made, and a refusal of
// create is told once in one line, without the PIN.
struct FailureRow {
    const char* name;
    std::function<void(TpmKeyStoreTest&, MemoryKeychain&, TpmTokenConfig&, TestTpm&)> arrange;
    const char* domain;
    std::int64_t code; // -1: the TPM's own CK_RV
    bool tokenLeft;    // whether a token of the label exists afterwards
};

void PrintTo(const FailureRow& row, std::ostream* out) {
    *out << row.name;
}

class TpmKeyStoreFailure : public TpmKeyStoreTest, public ::testing::WithParamInterface<FailureRow> {};

const FailureRow failureRows[] = {
    {"pinNotInTheKeychain",
     [](TpmKeyStoreTest&, MemoryKeychain& keychain, TpmTokenConfig& config, TestTpm&) {
         OpenSslRandom random;
         TpmKeyStore(config, keychain, random).prepareToken();
         keychain.remove(config.pinItem);
     },
     hardwareKeyErrorDomain, tpmPinMissing, true},
    {"keychainRefusesToSaveThePin",
     [](TpmKeyStoreTest&, MemoryKeychain& keychain, TpmTokenConfig&, TestTpm&) {
         keychain.failCalls(MemoryKeychain::Call::update, keychainItemNotFound);
         keychain.failCalls(MemoryKeychain::Call::add, keychainInteractionNotAllowed);
     },
     hardwareKeyErrorDomain, tpmPinKeychainFailed, false},
    {"labelTooLong",
     [](TpmKeyStoreTest&, MemoryKeychain&, TpmTokenConfig& config, TestTpm&) {
         config.tokenLabel = std::string(33, 'k');
     },
     hardwareKeyErrorDomain, tpmLabelTooLong, false},
};

TEST_P(TpmKeyStoreFailure, FailsWithTheCauseAndTellsItOnce) {
    GetParam().arrange(*this, keychain_, config_, tpm_);
    const auto store = open();
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            store->create(tag_);
            ADD_FAILURE() << "create should have failed";
        } catch (const HardwareKeyError& error) {
            EXPECT_EQ(error.domain(), GetParam().domain);
            EXPECT_EQ(error.code(), GetParam().code) << error.description();
        }
    }
    ASSERT_EQ(notices_.size(), 1u);
    EXPECT_EQ(notices_[0].find('\n'), std::string::npos);
    EXPECT_NE(notices_[0].find("legacy Ed25519 key"), std::string::npos) << notices_[0];
    EXPECT_THROW(store->prepareToken(), HardwareKeyError);
    EXPECT_EQ(open()->tokenExists(), GetParam().tokenLeft);
    if (!GetParam().tokenLeft) {
        EXPECT_FALSE(keychain_.peek(config_.pinItem)) << "a PIN without its token";
    }
}

INSTANTIATE_TEST_SUITE_P(Causes, TpmKeyStoreFailure, ::testing::ValuesIn(failureRows),
                         [](const auto& row) { return std::string(row.param.name); });

// A PIN in the keychain that the token refuses is reported in the TPM token's own words (not a PIN
// file to correct), and the token is not offered it again.
TEST_F(TpmKeyStoreTest, APinTheTokenRefusesIsToldInTheTokensOwnWords) {
    open()->prepareToken();
    keychain_.put(config_.pinItem, "00000000000000000000000000000000");
    const auto store = open();
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            store->create(tag_);
            ADD_FAILURE() << "a refused PIN makes no key";
        } catch (const HardwareKeyError& error) {
            EXPECT_EQ(error.domain(), pkcs11ErrorDomain);
            EXPECT_EQ(error.code(), static_cast<std::int64_t>(CKR_PIN_INCORRECT));
            EXPECT_NE(error.description().find("refused the PIN kept in the keychain"), std::string::npos)
                << error.description();
            EXPECT_EQ(error.description().find("KESTRIVANE_PKCS11_PIN_FILE"), std::string::npos);
            EXPECT_EQ(error.description().find("0000000000"), std::string::npos);
        }
    }
    ASSERT_EQ(notices_.size(), 1u);
    EXPECT_NE(notices_[0].find("legacy Ed25519 key"), std::string::npos);
}

// Random bytes from OpenSSL; the first draw also points tpm2-pkcs11 at a TPM that refuses, so that
// the TPM goes away after the token was looked for and the PIN saved, while the token is made.
class RandomThatUnplugsTheTpm final : public RandomSource {
public:
    SecureBytes bytes(std::size_t count) override {
        if (!unplugged_) {
            unplugged_ = true;
            environment_.set("TPM2_PKCS11_TCTI", "device:/dev/null");
        }
        return random_.bytes(count);
    }

private:
    OpenSslRandom random_;
    testsupport::ScopedEnvironment environment_;
    bool unplugged_ = false;
};

TEST_F(TpmKeyStoreTest, ATokenThatCannotBeMadeTakesItsSavedPinAlong) {
    RandomThatUnplugsTheTpm random;
    TpmKeyStore store(config_, keychain_, random,
                      [this](const std::string& notice) { notices_.push_back(notice); });
    EXPECT_THROW(store.create(tag_), HardwareKeyError);
    EXPECT_EQ(keychain_.callCount(MemoryKeychain::Call::add), 1)
        << "the PIN was saved before the token was made";
    EXPECT_FALSE(keychain_.peek(config_.pinItem)) << "a PIN without its token";
    EXPECT_EQ(notices_.size(), 1u);
}

// A device that opens but is no TPM: tpm2-pkcs11 refuses to start on it.
TEST_F(TpmKeyStoreTest, ATpmThatRefusesFailsEveryCallAndLeavesNoPin) {
    testsupport::ScopedEnvironment refusing;
    refusing.set("TPM2_PKCS11_TCTI", "device:/dev/null");
    const auto store = open();
    EXPECT_THROW(store->tokenExists(), HardwareKeyError);
    EXPECT_THROW(store->find(tag_), HardwareKeyError); // never "no key" when it could not look
    try {
        store->create(tag_);
        ADD_FAILURE() << "a TPM that refuses makes no key";
    } catch (const HardwareKeyError& error) {
        EXPECT_EQ(error.domain(), pkcs11ErrorDomain);
    }
    ASSERT_EQ(notices_.size(), 1u);
    EXPECT_NE(notices_[0].find("The TPM did not make the device key"), std::string::npos) << notices_[0];
    EXPECT_FALSE(keychain_.peek(config_.pinItem));
}

} // namespace
} // namespace kestrivane::platform
