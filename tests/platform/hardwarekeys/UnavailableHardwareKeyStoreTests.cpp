/*
 * Covers the key store used when no PKCS#11 module is configured: looking up or removing a key
 * finds nothing and does not throw, while creating or signing throws HardwareKeyError.
 */
#include "platform/hardwarekeys/Pkcs11KeyStore.h"
#include "platform/hardwarekeys/UnavailableHardwareKeyStore.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace kestrivane::platform {
namespace {

const std::vector<std::uint8_t> tag{'t', 'a', 'g'};

TEST(UnavailableHardwareKeyStore, HoldsNoKeysAndMakesNone) {
    UnavailableHardwareKeyStore store;
    EXPECT_FALSE(store.find(tag));
    EXPECT_NO_THROW(store.remove(tag));
    try {
        store.create(tag);
        // FAIL returns from the test, so the signing and name checks below run only if create
        // threw.
        FAIL() << "a device without a key store cannot make a key";
    } catch (const HardwareKeyError& error) {
        EXPECT_EQ(error.domain(), hardwareKeyErrorDomain);
        EXPECT_EQ(error.description(), "No hardware key store is configured.");
    }
    const std::vector<std::uint8_t> message{'m'};
    EXPECT_THROW(store.sign(tag, message), HardwareKeyError);
    EXPECT_EQ(store.backendName(), "none");
}

TEST(UnavailableHardwareKeyStore, IsWhatAnUnconfiguredEnvironmentGets) {
    // The cast lets the list deduce one element type, const char*, which a bare nullptr would
    // prevent. The null entry takes the unsetenv branch, as setenv needs a string.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        if (value)
            ::setenv("KESTRIVANE_PKCS11_MODULE", value, 1);
        else
            ::unsetenv("KESTRIVANE_PKCS11_MODULE");
        EXPECT_FALSE(Pkcs11Config::fromEnvironment().has_value());
        const auto store = makeHardwareKeyStore();
        EXPECT_EQ(store->backendName(), "none");
        EXPECT_THROW(store->create(tag), HardwareKeyError);
    }
    ::unsetenv("KESTRIVANE_PKCS11_MODULE");
}

} // namespace
} // namespace kestrivane::platform
