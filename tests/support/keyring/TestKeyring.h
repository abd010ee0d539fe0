#pragma once

#include "platform/keychain/Keychain.h"

#include <gtest/gtest.h>
#include <string>
#include <string_view>

namespace kestrivane::testing {

// Success when a Secret Service answers on the session bus; otherwise a failure that tells how
// to start the test services. Tests that need the keyring assert this first: a missing keyring
// fails them, it never skips them.
::testing::AssertionResult secretServiceRuns();

// Locks or unlocks the default collection of the running GNOME Keyring without any prompt.
// Unlocking uses the keyring's password from KESTRIVANE_TEST_KEYRING_PASSWORD, which
// scripts/with-test-services sets.
::testing::AssertionResult lockDefaultCollection();
::testing::AssertionResult unlockDefaultCollection();

// Locks the default collection for the life of the object and unlocks it again afterwards, also
// when the test fails half-way.
class LockedKeyring {
public:
    LockedKeyring();
    ~LockedKeyring();
    LockedKeyring(const LockedKeyring&) = delete;
    LockedKeyring& operator=(const LockedKeyring&) = delete;
    const ::testing::AssertionResult& locked() const { return locked_; }

private:
    ::testing::AssertionResult locked_;
};

// Owns a bus name on the session bus and swallows every method call sent to it without an
// answer: a Secret Service that has hung.
class SilentSecretService {
public:
    SilentSecretService();
    ~SilentSecretService();
    SilentSecretService(const SilentSecretService&) = delete;
    SilentSecretService& operator=(const SilentSecretService&) = delete;

    const std::string& busName() const { return busName_; }
    const ::testing::AssertionResult& running() const { return running_; }

private:
    std::string busName_;
    void* connection_ = nullptr;
    unsigned filter_ = 0;
    ::testing::AssertionResult running_;
};

// Creates one more item with the query's attributes in the default collection, beside any that
// exist already: what racing writers of an older version left behind.
::testing::AssertionResult createDuplicateItem(const platform::KeychainQuery& query, std::string_view data);

// A bus name that nobody owns and nothing can start.
std::string absentBusName();

// Points libsecret at another bus name (SECRET_SERVICE_BUS_NAME) for the life of the object.
class SecretServiceNameOverride {
public:
    explicit SecretServiceNameOverride(const std::string& busName);
    ~SecretServiceNameOverride();
    SecretServiceNameOverride(const SecretServiceNameOverride&) = delete;
    SecretServiceNameOverride& operator=(const SecretServiceNameOverride&) = delete;
};

} // namespace kestrivane::testing
