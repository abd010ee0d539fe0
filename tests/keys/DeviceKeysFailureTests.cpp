/*
 * Drives DeviceKeys into its failure paths by putting a scripted key store and an in-memory
 * keychain underneath it and checking what reaches the caller. A test first swaps a callback or
 * tells the keychain to fail one kind of call, then runs a DeviceKeys operation, usually through
 * expectPlatformError. Creation and signing use tables whose rows pair a failing callback with the
 * expected domain and code. The call counters on the doubles show how far an operation got and
 * that it was not retried.
 */
#include "KeysTestSupport.h"
#include "broker/keys/DeviceKeys.h"
#include "platform/crypto/Ed25519.h"
#include "platform/hardwarekeys/HardwareKeyStore.h"
#include "platform/hardwarekeys/UnavailableHardwareKeyStore.h"
#include "platform/keychain/memory/MemoryKeychain.h"
#include "platform/settings/MemorySettings.h"

#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>

namespace kestrivane::broker {
namespace {

using namespace test;
using platform::HardwareKeyError;
using platform::HardwareKeyExportError;
using platform::MemoryKeychain;

// A key store that answers each call as the test tells it, and records what was asked.
class ScriptedHardwareKeyStore final : public platform::HardwareKeyStore {
public:
    // The default is 65 bytes led by 0x04, the shape of an uncompressed P-256 point. The last rows
    // of createFailures break the length or the lead byte.
    std::function<Bytes()> onCreate = [] { return Bytes(65, 0x04); };
    // Tests that sign with the hardware key leave this default in place, so they need not create a
    // key first.
    std::function<bool()> onFind = [] { return true; };
    std::function<void()> onRemove = [] {};
    std::function<Bytes()> onSign = [] { return Bytes(70, 0x30); };
    int creates = 0;
    int removes = 0;
    int signs = 0;

    // The count goes up before the callback runs, so an attempt that throws is still counted. The
    // tag is ignored, as in the other overrides, so one script answers for all tags.
    Bytes create(std::span<const std::uint8_t>) override {
        ++creates;
        return onCreate();
    }
    bool find(std::span<const std::uint8_t>) override { return onFind(); }
    void remove(std::span<const std::uint8_t>) override {
        ++removes;
        onRemove();
    }
    Bytes sign(std::span<const std::uint8_t>, std::span<const std::uint8_t>) override {
        ++signs;
        return onSign();
    }
    std::string backendName() const override { return "scripted"; }
};

const Bytes tag = tagFor("ios-12345678-9abc-4def-8123-456789abcdef");
const Bytes message = bytesOf("approve|opaque|digest|1700000000|nonce");

class DeviceKeysFailure : public testing::Test {
protected:
    ScriptedHardwareKeyStore hardware_;
    MemoryKeychain keychain_;
    platform::MemorySettings settings_;
    // Must stay the last member, because it is built from the three above and members are
    // initialised in declaration order. It works on those very objects: changes a test makes to
    // hardware_ or settings_ afterwards take effect on the next call.
    DeviceKeys keys_{keychain_, settings_, hardware_};

    // Both settings are needed to select the hardware key, and the tag is stored as Base64 text. A
    // test that skips this call signs by the legacy route.
    void nameHardwareKey() {
        settings_.setString(keyAlgorithmSetting, ecdsaP256Algorithm);
        settings_.setString(secureEnclaveTagSetting, crypto::base64Encode(tag));
    }
};

// ADD_FAILURE is reached only when the call returns normally. An exception of another type is not
// caught here and fails the test by itself. The description is only checked for being non-empty,
// since its wording may come from the key store.
void expectPlatformError(const std::function<void()>& call, const std::string& domain, std::int64_t code) {
    try {
        call();
        ADD_FAILURE() << "expected a PlatformError " << domain << " " << code;
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.domain(), domain);
        EXPECT_EQ(error.code(), code);
        EXPECT_FALSE(error.description().empty());
    }
}

struct CreateFailure {
    const char* name;
    std::function<Bytes()> create;
    std::string domain;
    std::int64_t code;
    int removesAfterCreate; // the new key is deleted again only when it was made
};

// The first two rows fail before a key exists, so nothing has to be cleaned up.
// HardwareKeyExportError means the key was made but its public half could not be read, and the
// three bad points also come after generation, so those rows expect a deletion. Errors from the
// store keep their own domain and code; an exception without them is reported as OSStatus -4.
const CreateFailure createFailures[] = {
    {"storeErrorKeptAsIs",
     []() -> Bytes {
         throw HardwareKeyError("PKCS11", 0x30, "The hardware key token refused to generate a key.");
     },
     "PKCS11", 0x30, 0},
    {"noErrorObjectBecomesMinus4", []() -> Bytes { throw std::runtime_error("no key"); }, "OSStatus", -4, 0},
    {"exportErrorDeletesTheKey",
     []() -> Bytes { throw HardwareKeyExportError("PKCS11", 0x12, "The public key could not be exported."); },
     "PKCS11", 0x12, 1},
    {"shortPointDeletesTheKey", [] { return Bytes(64, 0x04); }, "OSStatus", -26275, 1},
    {"compressedPointDeletesTheKey", [] { return Bytes(65, 0x02); }, "OSStatus", -26275, 1},
    {"emptyPointDeletesTheKey", [] { return Bytes{}; }, "OSStatus", -26275, 1},
};

class DeviceKeysCreateFailure : public DeviceKeysFailure,
                                public testing::WithParamInterface<CreateFailure> {};

TEST_P(DeviceKeysCreateFailure, ThrowsTheTableOutcome) {
    hardware_.onCreate = GetParam().create;
    expectPlatformError([&] { keys_.createSecureEnclaveKey(tag); }, GetParam().domain, GetParam().code);
    EXPECT_EQ(hardware_.creates, 1);
    // For shortPointDeletesTheKey this is 1 + 1 = 2 removals; for storeErrorKeptAsIs it is 1 + 0 =
    // 1.
    EXPECT_EQ(hardware_.removes, 1 + GetParam().removesAfterCreate); // the first clears the tag
}

// Row names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Table, DeviceKeysCreateFailure, testing::ValuesIn(createFailures),
                         [](const auto& row) { return std::string(row.param.name); });

// Without a key store, creation has to report an error, while a lookup simply answers that there
// is no key.
TEST_F(DeviceKeysFailure, NoKeyStoreMeansCreateThrows) {
    platform::UnavailableHardwareKeyStore none;
    DeviceKeys keys(keychain_, settings_, none);
    expectPlatformError([&] { keys.createSecureEnclaveKey(tag); }, platform::hardwareKeyErrorDomain, 1);
    EXPECT_FALSE(keys.loadSecureEnclaveKey(tag));
}

TEST_F(DeviceKeysFailure, LookupAndDeletionNeverThrow) {
    hardware_.onFind = []() -> bool { throw HardwareKeyError("PKCS11", 0xE0, "The token is not present."); };
    hardware_.onRemove = [] { throw HardwareKeyError("PKCS11", 0xE0, "The token is not present."); };
    EXPECT_FALSE(keys_.loadSecureEnclaveKey(tag));
    EXPECT_NO_THROW(keys_.deleteSecureEnclaveKey(tag));
    // The second exception type has nothing to do with key stores, which shows that the lookup
    // does not depend on what was thrown.
    hardware_.onFind = []() -> bool { throw std::runtime_error("anything"); };
    EXPECT_FALSE(keys_.loadSecureEnclaveKey(tag));
}

struct SignFailure {
    const char* name;
    std::function<Bytes()> sign;
    std::string domain;
    std::int64_t code;
};

// An empty signature counts as a failure and gets the same code as an exception without a domain,
// so callers never receive zero bytes as a signature.
const SignFailure signFailures[] = {
    {"storeErrorKeptAsIs",
     []() -> Bytes { throw HardwareKeyError("PKCS11", 0x101, "The hardware key token refused to sign."); },
     "PKCS11", 0x101},
    {"noErrorObjectBecomesMinus25293", []() -> Bytes { throw std::runtime_error("nothing"); }, "OSStatus",
     -25293},
    {"emptySignatureBecomesMinus25293", [] { return Bytes{}; }, "OSStatus", -25293},
};

class DeviceKeysSignFailure : public DeviceKeysFailure, public testing::WithParamInterface<SignFailure> {};

TEST_P(DeviceKeysSignFailure, HardwarePathThrowsAndDoesNotFallBack) {
    nameHardwareKey();
    keys_.savePrivateKey(secretOf(legacySecretHex)); // a legacy key is no way around a failing hardware key
    hardware_.onSign = GetParam().sign;
    // If sign() fell back to the legacy key saved above, it would return normally and the missing
    // exception would be reported here.
    expectPlatformError([&] { keys_.sign(message); }, GetParam().domain, GetParam().code);
    EXPECT_EQ(hardware_.signs, 1);
}

INSTANTIATE_TEST_SUITE_P(Table, DeviceKeysSignFailure, testing::ValuesIn(signFailures),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(DeviceKeysFailure, HardwareSignatureIsReturnedAsGiven) {
    nameHardwareKey();
    // These 71 bytes are not a well-formed signature, so equality shows that the store's answer is
    // passed on without being parsed or re-encoded.
    const Bytes der(71, 0x30);
    hardware_.onSign = [&] { return der; };
    EXPECT_EQ(keys_.sign(message), der);
}

TEST_F(DeviceKeysFailure, UnreadableLegacyItemCountsAsNone) {
    // The item is saved while the keychain still works, so the nullopt below comes from the
    // failing read and not from a missing item.
    keys_.savePrivateKey(secretOf(legacySecretHex));
    keychain_.failCalls(MemoryKeychain::Call::copy, platform::keychainInteractionNotAllowed);
    EXPECT_EQ(keys_.loadPrivateKey(), std::nullopt);
    expectPlatformError([&] { keys_.sign(message); }, urlErrorDomain, urlErrorUserAuthenticationRequired);
}

const platform::KeychainStatus addStatuses[] = {
    platform::keychainDuplicateItem, platform::keychainInteractionNotAllowed,
    platform::keychainNotAvailable,  platform::keychainIOError,
    platform::keychainParam,         -1,
};

class DeviceKeysSaveFailure : public DeviceKeysFailure,
                              public testing::WithParamInterface<platform::KeychainStatus> {};

// The keychain's own status is not passed on: every row, even the bare -1, must end in the same
// -50.
TEST_P(DeviceKeysSaveFailure, AnyAddFailureIsOSStatusMinus50) {
    keychain_.failCalls(MemoryKeychain::Call::add, GetParam());
    expectPlatformError([&] { keys_.savePrivateKey(secretOf(legacySecretHex)); }, "OSStatus", -50);
    EXPECT_EQ(keychain_.callCount(MemoryKeychain::Call::remove), 1); // the old item was cleared first
}

INSTANTIATE_TEST_SUITE_P(Statuses, DeviceKeysSaveFailure, testing::ValuesIn(addStatuses));

// The keychain starts empty, so the add can succeed although the clearing step before it failed.
// An explicit deletion hides the same failure.
TEST_F(DeviceKeysFailure, DeletionFailureBeforeSavingIsIgnored) {
    keychain_.failCalls(MemoryKeychain::Call::remove, platform::keychainInteractionNotAllowed);
    EXPECT_NO_THROW(keys_.savePrivateKey(secretOf(legacySecretHex)));
    EXPECT_EQ(keys_.loadPrivateKey(), secretOf(legacySecretHex));
    EXPECT_NO_THROW(keys_.deleteLegacyPrivateKey());
}

} // namespace
} // namespace kestrivane::broker
