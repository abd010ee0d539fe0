// The Secret Service backend against the GNOME Keyring of scripts/with-test-services: a locked
// collection, a service that does not answer and a missing service are failures, never "not
// found", and nothing stored is touched while the keyring cannot be read.

#include "platform/keychain/secretservice/SecretServiceKeychain.h"
#include "support/keyring/TestKeyring.h"

#include <gtest/gtest.h>
#include <random>

namespace kestrivane::platform {
namespace {

using namespace std::chrono_literals;

class SecretServiceKeychainTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testing::secretServiceRuns());
        std::random_device device;
        query_ = {KeychainItemClass::genericPassword,
                  "com.kestrivane.test.locked." + std::to_string(device()) + std::to_string(device()),
                  "vault"};
    }
    void TearDown() override { SecretServiceKeychain().remove(query_); }

    KeychainQuery query_;
};

TEST_F(SecretServiceKeychainTest, LockedCollectionIsAFailureForEveryCallAndKeepsTheItem) {
    SecretServiceKeychain keychain;
    KeychainQuery absent{KeychainItemClass::genericPassword, query_.service, "never-stored"};
    ASSERT_EQ(keychain.add(query_, SecureBytes(std::string_view("[\"kept\"]"))), keychainSuccess);
    {
        testing::LockedKeyring locked;
        ASSERT_TRUE(locked.locked());
        // Both an item that exists and one that does not: while locked, neither can be told apart.
        for (const auto* query : {&query_, &absent}) {
            SCOPED_TRACE(query->account);
            auto copied = keychain.copy(*query);
            EXPECT_EQ(copied.status, keychainInteractionNotAllowed);
            EXPECT_FALSE(copied.data.has_value());
            EXPECT_EQ(keychain.update(*query, SecureBytes(std::string_view("[]"))),
                      keychainInteractionNotAllowed);
            EXPECT_EQ(keychain.add(*query, SecureBytes(std::string_view("[]"))),
                      keychainInteractionNotAllowed);
            EXPECT_EQ(keychain.remove(*query), keychainInteractionNotAllowed);
        }
    }
    // Once unlocked, the same connection sees the item unchanged and nothing new.
    auto copied = keychain.copy(query_);
    ASSERT_EQ(copied.status, keychainSuccess);
    EXPECT_EQ(copied.data->view(), "[\"kept\"]");
    EXPECT_EQ(keychain.copy(absent).status, keychainItemNotFound);
}

TEST_F(SecretServiceKeychainTest, ServiceThatDoesNotAnswerOrDoesNotExistIsNotAvailable) {
    testing::SilentSecretService silent;
    ASSERT_TRUE(silent.running());
    struct Case {
        const char* name;
        std::string busName;
    };
    const Case cases[] = {{"silent service", silent.busName()},
                          {"no such service", testing::absentBusName()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::SecretServiceNameOverride name(c.busName);
        SecretServiceKeychain keychain({.bound = 300ms});
        EXPECT_FALSE(keychain.available());
        auto copied = keychain.copy(query_);
        EXPECT_EQ(copied.status, keychainNotAvailable);
        EXPECT_FALSE(copied.data.has_value());
        EXPECT_EQ(keychain.update(query_, SecureBytes(std::string_view("[]"))), keychainNotAvailable);
        EXPECT_EQ(keychain.add(query_, SecureBytes(std::string_view("[]"))), keychainNotAvailable);
        EXPECT_EQ(keychain.remove(query_), keychainNotAvailable);
    }
}

TEST_F(SecretServiceKeychainTest, ItemIsFoundByANewConnection) {
    ASSERT_EQ(SecretServiceKeychain().add(query_, SecureBytes(std::string_view("[1]"))), keychainSuccess);
    SecretServiceKeychain other;
    EXPECT_TRUE(other.available());
    auto copied = other.copy(query_);
    ASSERT_EQ(copied.status, keychainSuccess);
    EXPECT_EQ(copied.data->view(), "[1]");
}

} // namespace
} // namespace kestrivane::platform
