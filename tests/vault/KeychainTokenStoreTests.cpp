// The token list as one keychain item: statuses, blob form, and the round trip on every backend.

#include "TokenFixtures.h"
#include "platform/keychain/file/FileKeychain.h"
#include "platform/keychain/memory/MemoryKeychain.h"
#include "platform/keychain/secretservice/SecretServiceKeychain.h"
#include "support/keyring/TestKeyring.h"
#include "vault/KeychainTokenStore.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <random>

namespace kestrivane::vault {
namespace {

using platform::MemoryKeychain;
using namespace testing;

// Covers the lowest layer of the vault: a whole token list is encoded as one blob, kept in one
// keychain item, and decoded again on load. A save tries an update first and adds the item only
// when there is none. The fixture works on an in-memory keychain, where calls can be counted, made
// to fail, or bypassed to plant and read raw blobs. A second, parameterised fixture repeats the
// round trip on the Secret Service and file keychains.
class KeychainTokenStoreTest : public ::testing::Test {
protected:
    std::shared_ptr<MemoryKeychain> keychain_ = std::make_shared<MemoryKeychain>();
    KeychainTokenStore store_{keychain_, "com.kestrivane.authenticator.tokens", "vault"};
    platform::KeychainQuery item_ = vaultItem("com.kestrivane.authenticator.tokens");
};

TEST_F(KeychainTokenStoreTest, ServiceAndAccountOfTheVault) {
    EXPECT_EQ(KeychainTokenStore::defaultService(), "com.kestrivane.authenticator.tokens");
    EXPECT_EQ(KeychainTokenStore::defaultAccount(), "vault");
    KeychainTokenStore defaults(keychain_);
    EXPECT_EQ(defaults.service(), KeychainTokenStore::defaultService());
    EXPECT_EQ(defaults.account(), "vault");
}

TEST_F(KeychainTokenStoreTest, NoItemLoadsAsEmptyList) {
    EXPECT_TRUE(store_.load().empty());
    // A missing item is a normal first start rather than an error, and reading must not create it.
    EXPECT_EQ(keychain_->itemCount(), 0u) << "loading creates nothing";
}

TEST_F(KeychainTokenStoreTest, FirstSaveAddsLaterSavesUpdateInPlace) {
    std::vector first{tokenWithIssuer("One")};
    // These names are deliberately out of alphabetical order, so any sorting on the way in or out
    // would show.
    std::vector second{tokenWithIssuer("Zeta"), tokenWithIssuer("Alpha"), tokenWithIssuer("Mu")};
    store_.save(first);
    EXPECT_EQ(keychain_->callCount(MemoryKeychain::Call::add), 1);
    store_.save(second);
    EXPECT_EQ(keychain_->callCount(MemoryKeychain::Call::add), 1) << "the second save updates";
    // The first save is an update that finds nothing, followed by an add; the second is an update
    // alone. That makes two updates and one add.
    EXPECT_EQ(keychain_->callCount(MemoryKeychain::Call::update), 2);
    EXPECT_EQ(keychain_->itemCount(), 1u);
    EXPECT_EQ(store_.load(), second) << "stored order, not display order";
    EXPECT_EQ(keychain_->peek(item_), otp::encodeTokenList(second));
}

TEST_F(KeychainTokenStoreTest, EmptyListIsStoredAsEmptyArrayAndTheItemStays) {
    store_.save({tokenWithIssuer("One")});
    store_.save({});
    // Clearing the list writes an empty array over the old tokens instead of deleting the item.
    EXPECT_EQ(keychain_->peek(item_), "[]");
    EXPECT_TRUE(store_.load().empty());
}

TEST_F(KeychainTokenStoreTest, UndecodableBlobFailsTheWholeLoad) {
    std::string good = otp::encodeTokenList({tokenWithIssuer("Good")});
    struct Case {
        const char* name;
        std::string blob;
    };
    // The last case cuts the closing bracket off a valid list, appends a record that lacks most
    // fields, and closes the list again. Loading must fail as a whole: if the bad record were
    // skipped, the next save would erase it for good.
    const Case cases[] = {
        {"not JSON", "not json"},
        {"not an array", "{}"},
        {"one bad record among good ones", good.substr(0, good.size() - 1) + ",{\"id\":\"x\"}]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        keychain_->put(item_, c.blob);
        EXPECT_THROW(store_.load(), otp::TokenDecodingError);
        EXPECT_EQ(keychain_->peek(item_), c.blob) << "a failed load changes nothing";
    }
}

TEST_F(KeychainTokenStoreTest, UnexpectedStatusesBecomeTheFixedMessage) {
    struct Case {
        MemoryKeychain::Call call;
        platform::KeychainStatus status;
        const char* message;
    };
    const Case cases[] = {
        {MemoryKeychain::Call::copy, -1, "Keychain operation failed with status -1."},
        {MemoryKeychain::Call::copy, platform::keychainInteractionNotAllowed,
         "Keychain operation failed with status -25308."},
        {MemoryKeychain::Call::copy, 7, "Keychain operation failed with status 7."},
        {MemoryKeychain::Call::update, platform::keychainNotAvailable,
         "Keychain operation failed with status -25291."},
        {MemoryKeychain::Call::add, platform::keychainIOError, "Keychain operation failed with status -36."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Each case needs a keychain without the previous failure. The fixture's store_ still
        // holds the first one, so a local store is built on the new one.
        keychain_ = std::make_shared<MemoryKeychain>();
        KeychainTokenStore store(keychain_, "com.kestrivane.authenticator.tokens", "vault");
        keychain_->failCalls(c.call, c.status);
        try {
            // Loading reaches the copy call and saving reaches update. Saving reaches add as well,
            // because this keychain is empty.
            if (c.call == MemoryKeychain::Call::copy)
                store.load();
            else
                store.save({tokenWithIssuer("A")});
            // Runs only if nothing was thrown; without it a silent success would pass.
            ADD_FAILURE() << "no error";
        } catch (const KeychainTokenStoreError& error) {
            EXPECT_EQ(error.description(), c.message);
            EXPECT_EQ(error.status(), c.status);
            EXPECT_EQ(error.errorCase(), KeychainTokenStoreError::Case::unexpectedStatus);
        }
    }
}

TEST_F(KeychainTokenStoreTest, FailedUpdateTriesNoAdd) {
    // Only a missing item may lead to an add. Any other status ends the save, so a fault in the
    // keychain cannot create a second item.
    keychain_->failCalls(MemoryKeychain::Call::update, -4);
    EXPECT_THROW(store_.save({tokenWithIssuer("A")}), KeychainTokenStoreError);
    EXPECT_EQ(keychain_->callCount(MemoryKeychain::Call::add), 0);
    EXPECT_EQ(keychain_->itemCount(), 0u);
}

TEST_F(KeychainTokenStoreTest, RecoveryCopiesNeverReplaceOneAnother) {
    SecureBytes first(std::string_view("first broken blob"));
    SecureBytes second(std::string_view("second broken blob"));
    EXPECT_EQ(store_.keepRecoveryCopy(first), "vault.recovered.1");
    // The number in the account name goes up with each copy, so a second broken blob does not
    // overwrite the first. The copies share the vault's service but not its account.
    EXPECT_EQ(store_.keepRecoveryCopy(second), "vault.recovered.2");
    EXPECT_EQ(keychain_->peek(vaultItem(item_.service, "vault.recovered.1")), "first broken blob");
    EXPECT_EQ(keychain_->peek(vaultItem(item_.service, "vault.recovered.2")), "second broken blob");
}

// The same round trip on the real backends.
class KeychainTokenStoreOnBackend : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        std::random_device device;
        // The Secret Service and the temporary directory are shared with other programs and test
        // runs, so a random service name keeps this test's items apart.
        service_ = "com.kestrivane.test.vault." + std::to_string(device()) + std::to_string(device());
        if (GetParam() == "SecretService") {
            // If this fails, SetUp returns at once and the test body is skipped, but TearDown
            // still runs with keychain_ unset.
            ASSERT_TRUE(::kestrivane::testing::secretServiceRuns());
            keychain_ = std::make_shared<platform::SecretServiceKeychain>();
        } else {
            directory_ = std::filesystem::temp_directory_path() / service_;
            keychain_ = std::make_shared<platform::FileKeychain>(directory_);
        }
    }
    void TearDown() override {
        // The item is removed through the keychain itself, since deleting a directory would not
        // clear it from the Secret Service.
        if (keychain_)
            keychain_->remove(vaultItem(service_));
        std::error_code ec;
        std::filesystem::remove_all(directory_, ec);
    }

    std::string service_;
    std::filesystem::path directory_;
    std::shared_ptr<platform::Keychain> keychain_;
};

TEST_P(KeychainTokenStoreOnBackend, SaveThenLoadGivesTheListBack) {
    KeychainTokenStore store(keychain_, service_, "vault");
    EXPECT_TRUE(store.load().empty());
    // The counter is 2^64 - 1, the largest 64-bit value. Passing through a floating-point number
    // would round it up to 2^64, so the blob must keep it as an integer. The issuer adds letters
    // outside ASCII.
    auto counterToken = tokenWithIssuer("Zürich / Genève", 18446744073709551615u, otp::AuthToken::Kind::hotp);
    std::vector tokens{tokenWithIssuer("b"), counterToken, tokenWithIssuer("")};
    store.save(tokens);
    EXPECT_EQ(store.load(), tokens);
    tokens.pop_back();
    store.save(tokens);
    // A new store object reads the shorter list, so it comes from the backend and not from memory
    // kept by the first store.
    EXPECT_EQ(KeychainTokenStore(keychain_, service_, "vault").load(), tokens);
    store.save({});
    EXPECT_TRUE(store.load().empty());
}

// The backend's name becomes part of the test's name, where GoogleTest allows only letters, digits
// and underscores. A new backend value must keep to that.
std::string backendName(const ::testing::TestParamInfo<std::string>& info) {
    return info.param;
}
INSTANTIATE_TEST_SUITE_P(Backends, KeychainTokenStoreOnBackend, ::testing::Values("SecretService", "File"),
                         backendName);

} // namespace
} // namespace kestrivane::vault
