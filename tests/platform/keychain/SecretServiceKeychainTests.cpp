// The Secret Service backend against the GNOME Keyring of scripts/with-test-services: a locked
// collection, a service that does not answer and a missing service are failures, never "not
// found", and nothing stored is touched while the keyring cannot be read.

#include "platform/keychain/secretservice/SecretServiceKeychain.h"
#include "support/keyring/TestKeyring.h"

#include <gtest/gtest.h>
#include <random>
#include <set>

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

// Items that an older version's racing writers left: all of them are seen, and they fold into one.
TEST_F(SecretServiceKeychainTest, SeveralMatchingItemsAreAllSeenAndFoldIntoOne) {
    SecretServiceKeychain keychain;
    ASSERT_EQ(keychain.add(query_, SecureBytes(std::string_view("[1]"))), keychainSuccess);
    ASSERT_TRUE(testing::createDuplicateItem(query_, "[2]"));
    ASSERT_TRUE(testing::createDuplicateItem(query_, "[3]"));

    auto all = keychain.copyAll(query_);
    ASSERT_EQ(all.status, keychainSuccess);
    std::multiset<std::string> blobs;
    for (const auto& item : all.items)
        blobs.insert(std::string(item.view()));
    EXPECT_EQ(blobs, (std::multiset<std::string>{"[1]", "[2]", "[3]"}));
    EXPECT_EQ(keychain.add(query_, SecureBytes(std::string_view("[4]"))), keychainDuplicateItem);

    ASSERT_EQ(keychain.replaceAll(query_, SecureBytes(std::string_view("[1,2,3]"))), keychainSuccess);
    all = keychain.copyAll(query_);
    ASSERT_EQ(all.items.size(), 1u);
    EXPECT_EQ(all.items[0].view(), "[1,2,3]");
}

// A write right after a read uses the items the read found; what happened to them in between
// still counts: a deleted item is looked up afresh, a locked keyring refuses.
TEST_F(SecretServiceKeychainTest, WriteAfterAReadSeesWhatChangedInBetween) {
    SecretServiceKeychain keychain;
    SecretServiceKeychain other;
    ASSERT_EQ(keychain.add(query_, SecureBytes(std::string_view("[1]"))), keychainSuccess);

    ASSERT_EQ(keychain.copyAll(query_).status, keychainSuccess);
    ASSERT_EQ(other.remove(query_), keychainSuccess);
    EXPECT_EQ(keychain.update(query_, SecureBytes(std::string_view("[2]"))), keychainItemNotFound);
    EXPECT_EQ(other.copy(query_).status, keychainItemNotFound) << "nothing written to a deleted item";

    ASSERT_EQ(keychain.add(query_, SecureBytes(std::string_view("[3]"))), keychainSuccess);
    ASSERT_EQ(keychain.copyAll(query_).status, keychainSuccess);
    {
        testing::LockedKeyring locked;
        ASSERT_TRUE(locked.locked());
        EXPECT_EQ(keychain.update(query_, SecureBytes(std::string_view("[4]"))), keychainInteractionNotAllowed);
    }
    ASSERT_EQ(keychain.copyAll(query_).status, keychainSuccess);
    EXPECT_EQ(keychain.update(query_, SecureBytes(std::string_view("[5]"))), keychainSuccess);
    auto copied = other.copy(query_);
    ASSERT_EQ(copied.status, keychainSuccess);
    EXPECT_EQ(copied.data->view(), "[5]");
}

TEST_F(SecretServiceKeychainTest, UnlockAsksTheServiceAndAnswersWhetherItIsUnlocked) {
    SecretServiceKeychain keychain;
    EXPECT_EQ(keychain.unlock(), keychainSuccess) << "an unlocked keyring needs no prompt";
    testing::LockedKeyring locked;
    ASSERT_TRUE(locked.locked());
    // Without a display the keyring's prompt cannot be shown, so it stays locked.
    EXPECT_EQ(keychain.unlock(), keychainInteractionNotAllowed);
    EXPECT_EQ(keychain.copy(query_).status, keychainInteractionNotAllowed);
}

TEST_F(SecretServiceKeychainTest, StampChangesWithEveryWriteAndWithTheLock) {
    SecretServiceKeychain keychain;
    auto absent = keychain.itemStamp(query_);
    ASSERT_EQ(keychain.add(query_, SecureBytes(std::string_view("[1]"))), keychainSuccess);
    auto created = keychain.itemStamp(query_);
    EXPECT_NE(created, absent);
    {
        testing::LockedKeyring locked;
        ASSERT_TRUE(locked.locked());
        EXPECT_EQ(keychain.itemStamp(query_), "status -25308");
    }
    EXPECT_EQ(keychain.itemStamp(query_), created) << "unchanged while locked";
}

} // namespace
} // namespace kestrivane::platform
