/*
 * Runs DeviceKeys against a PKCS#11 store on a SoftHSM2 token, with the keychain and settings held
 * in memory. Signatures are verified with a known public key, which reveals which private key made
 * them. The settings steer sign(): it takes the hardware key when the algorithm text matches
 * exactly, the tag decodes and the key is found. Otherwise it uses the legacy keychain item, and
 * with no such item it throws.
 */
#include "KeysTestSupport.h"
#include "broker/keys/DeviceKeys.h"
#include "platform/crypto/CryptoError.h"
#include "platform/crypto/EcdsaP256.h"
#include "platform/crypto/Ed25519.h"
#include "platform/hardwarekeys/Pkcs11KeyStore.h"
#include "platform/keychain/memory/MemoryKeychain.h"
#include "platform/settings/MemorySettings.h"
#include "support/softhsm/SoftHsmToken.h"

#include <gtest/gtest.h>
#include <optional>

namespace kestrivane::broker {
namespace {

using namespace test;
using platform::MemoryKeychain;

const Bytes message = bytesOf("inspect|opaque-ref||1700000000|AAECAwQFBgcICQoLDA0ODxAREhMUFRYX");

// DeviceKeys over a real SoftHSM2 token and an in-memory keychain.
class DeviceKeysTest : public testing::Test {
protected:
    // The order of these members matters: hardware_ is initialised from token_.config(), and keys_
    // from the three objects before it. Destruction runs in reverse, so the key store goes away
    // before the token it talks to.
    testsupport::SoftHsmToken token_;
    platform::Pkcs11KeyStore hardware_{token_.config()};
    MemoryKeychain keychain_;
    platform::MemorySettings settings_;
    DeviceKeys keys_{keychain_, settings_, hardware_};

    void storeLegacyKey() { keys_.savePrivateKey(secretOf(legacySecretHex)); }
    // An Ed25519 signature has exactly 64 bytes, so the size test skips verification for other
    // lengths. The public key is the published one for this secret, not one derived by the code
    // under test.
    bool isLegacySignature(const Bytes& signature) {
        return signature.size() == 64 && crypto::ed25519Verify(fromHex(legacyPublicHex), message, signature);
    }
    // The tag is bytes while settings hold text, hence the Base64. The algorithm is a parameter,
    // but the default is the one text that selects the hardware key.
    void nameHardwareKey(const Bytes& tag, const char* algorithm = ecdsaP256Algorithm) {
        settings_.setString(keyAlgorithmSetting, algorithm);
        settings_.setString(secureEnclaveTagSetting, crypto::base64Encode(tag));
    }
};

// Stored keys are found again by these names, so a changed suffix would leave existing keys
// unreachable.
TEST_F(DeviceKeysTest, NamesComeFromTheBuildPrefix) {
    const std::string prefix = KESTRIVANE_REVERSE_DOMAIN_PREFIX;
    EXPECT_EQ(reverseDomainPrefix(), prefix);
    EXPECT_EQ(legacyKeyService(), prefix + ".authenticator.broker");
    EXPECT_EQ(secureEnclaveTagPrefix(), prefix + ".authenticator.broker.p256.");
    EXPECT_STREQ(keyAccount, "broker-ed25519-private");
}

TEST_F(DeviceKeysTest, HardwareKeySignsWhenTheSettingsNameIt) {
    const Bytes tag = tagFor("ios-3f1c2d7e-8a4b-4c5d-9e6f-0a1b2c3d4e5f");
    const auto created = keys_.createSecureEnclaveKey(tag);
    EXPECT_EQ(created.tag, tag);
    // This has to be an ASSERT, because the next line indexes into the key and must not run on an
    // empty one.
    ASSERT_EQ(created.publicKey.size(), 65u);
    EXPECT_EQ(created.publicKey[0], 0x04);
    EXPECT_TRUE(keys_.loadSecureEnclaveKey(tag));
    storeLegacyKey(); // present, but not chosen
    nameHardwareKey(tag);

    const Bytes first = keys_.sign(message);
    const Bytes second = keys_.sign(message);
    EXPECT_TRUE(crypto::ecdsaP256Verify(created.publicKey, message, first));
    EXPECT_TRUE(crypto::ecdsaP256Verify(created.publicKey, message, second));
    // ECDSA signing normally draws a fresh random number each time, so two signatures over one
    // message differ although both verify.
    EXPECT_NE(first, second);
    // A DER signature for P-256 has at most 72 bytes: two for the outer header, and for each of
    // the two integers two header bytes plus up to 33 of value, so 2 + 2 * 35 = 72.
    EXPECT_LE(first.size(), 72u);
}

// A second key is kept under another tag, so the test can tell replacing one key from wiping the
// token.
TEST_F(DeviceKeysTest, CreatingTwiceUnderOneTagLeavesExactlyOneKey) {
    const Bytes tag = tagFor("ios-00000000-0000-4000-8000-000000000001");
    const Bytes otherTag = tagFor("ios-00000000-0000-4000-8000-000000000002");
    const auto other = keys_.createSecureEnclaveKey(otherTag);
    const auto first = keys_.createSecureEnclaveKey(tag);
    const auto second = keys_.createSecureEnclaveKey(tag);
    EXPECT_NE(first.publicKey, second.publicKey);
    // Had the first pair stayed beside the second, the count would be 4.
    EXPECT_EQ(hardware_.objectCount(tag), 2u);      // one private and one public key
    EXPECT_EQ(hardware_.objectCount(otherTag), 2u); // keys of other enrolments stay

    nameHardwareKey(tag);
    const Bytes signature = keys_.sign(message);
    EXPECT_TRUE(crypto::ecdsaP256Verify(second.publicKey, message, signature));
    // The count alone cannot say which pair survived; this shows that the older private key is no
    // longer the one in use.
    EXPECT_FALSE(crypto::ecdsaP256Verify(first.publicKey, message, signature));

    keys_.deleteSecureEnclaveKey(tag);
    EXPECT_FALSE(keys_.loadSecureEnclaveKey(tag));
    EXPECT_TRUE(keys_.loadSecureEnclaveKey(otherTag));
    keys_.deleteSecureEnclaveKey(tag); // nothing left: ignored
    (void)other;
}

struct LegacyChoice {
    const char* name;
    // nullopt means that the setting is not written at all, which differs from writing an
    // unsuitable text.
    std::optional<std::string> algorithm;
    enum class Tag { absent, hardwareKey, notBase64, noKey } tag;
};

// Every way the settings fall through to the legacy key (a hardware key exists in each case).
const LegacyChoice legacyChoices[] = {
    {"noSettings", std::nullopt, LegacyChoice::Tag::absent},
    {"ed25519IgnoresTagAndKey", "ed25519", LegacyChoice::Tag::hardwareKey},
    {"otherAlgorithmText", "ecdsa_p256", LegacyChoice::Tag::hardwareKey},
    {"algorithmCaseDiffers", "ECDSA_P256_SHA256", LegacyChoice::Tag::hardwareKey},
    {"algorithmWithSpace", "ecdsa_p256_sha256 ", LegacyChoice::Tag::hardwareKey},
    {"noAlgorithmButTag", std::nullopt, LegacyChoice::Tag::hardwareKey},
    {"ecdsaWithoutTag", "ecdsa_p256_sha256", LegacyChoice::Tag::absent},
    {"ecdsaTagNotBase64", "ecdsa_p256_sha256", LegacyChoice::Tag::notBase64},
    {"ecdsaTagWithoutKey", "ecdsa_p256_sha256", LegacyChoice::Tag::noKey},
};

class DeviceKeysLegacyChoice : public DeviceKeysTest, public testing::WithParamInterface<LegacyChoice> {};

// The hardware key is created first in each row, so only the settings can be the reason for the
// legacy signature. The comparison of the algorithm text is exact: a different case or a trailing
// space is enough to miss it.
TEST_P(DeviceKeysLegacyChoice, SignsWithTheLegacyKey) {
    const auto& c = GetParam();
    const Bytes tag = tagFor("ios-11111111-2222-4333-8444-555555555555");
    keys_.createSecureEnclaveKey(tag);
    if (c.algorithm)
        settings_.setString(keyAlgorithmSetting, *c.algorithm);
    switch (c.tag) {
    case LegacyChoice::Tag::absent:
        break;
    case LegacyChoice::Tag::hardwareKey:
        settings_.setString(secureEnclaveTagSetting, crypto::base64Encode(tag));
        break;
    case LegacyChoice::Tag::notBase64: // the tag's text itself, not its Base64
        // The tag contains dots, which are not Base64 characters, so this text cannot decode to
        // the tag.
        settings_.setString(secureEnclaveTagSetting, std::string(tag.begin(), tag.end()));
        break;
    case LegacyChoice::Tag::noKey:
        // This text decodes properly, but no key was ever created under that tag, so the lookup
        // finds nothing.
        settings_.setString(secureEnclaveTagSetting, crypto::base64Encode(tagFor("ios-gone")));
        break;
    }

    storeLegacyKey();
    EXPECT_TRUE(isLegacySignature(keys_.sign(message)));

    // Without the legacy item the same settings leave nothing to sign with.
    keys_.deleteLegacyPrivateKey();
    // The hardware key is still on the token here, yet it must not be used when the settings fail
    // to select it. Domain and code are written as literals, so a changed constant would show up
    // too.
    try {
        keys_.sign(message);
        FAIL() << "no legacy key: the signing must fail";
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.domain(), "NSURLErrorDomain");
        EXPECT_EQ(error.code(), -1013);
        EXPECT_EQ(error.description(), "This device is not enrolled for signed Kestrivane approvals.");
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, DeviceKeysLegacyChoice, testing::ValuesIn(legacyChoices),
                         [](const auto& row) { return std::string(row.param.name); });

// One DeviceKeys object goes through all four states, so a choice cached from an earlier call
// would sign with the wrong key.
TEST_F(DeviceKeysTest, SettingsAreReadAfreshOnEveryCall) {
    const Bytes tag = tagFor("ios-aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
    const auto created = keys_.createSecureEnclaveKey(tag);
    storeLegacyKey();

    EXPECT_TRUE(isLegacySignature(keys_.sign(message)));
    nameHardwareKey(tag);
    EXPECT_TRUE(crypto::ecdsaP256Verify(created.publicKey, message, keys_.sign(message)));
    settings_.setString(keyAlgorithmSetting, ed25519Algorithm);
    EXPECT_TRUE(isLegacySignature(keys_.sign(message)));
    settings_.setString(keyAlgorithmSetting, ecdsaP256Algorithm);
    // Both settings still name the hardware key at this point; only the key itself is missing.
    keys_.deleteSecureEnclaveKey(tag); // the key vanished: the leftover legacy key signs
    EXPECT_TRUE(isLegacySignature(keys_.sign(message)));
}

TEST_F(DeviceKeysTest, LegacyItemLivesUnderItsServiceAndAccount) {
    EXPECT_EQ(keys_.loadPrivateKey(), std::nullopt);
    storeLegacyKey();
    // peek() goes round DeviceKeys and uses a query spelled out by hand, so this checks the stored
    // place and that the raw secret bytes are kept without an encoding.
    const auto stored = keychain_.peek(legacyItemQuery());
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(*stored, std::string(secretOf(legacySecretHex).view()));
    EXPECT_EQ(keychain_.itemCount(), 1u);

    const auto loaded = keys_.loadPrivateKey();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(*loaded, secretOf(legacySecretHex));

    // Saving again replaces the item; loading returns the new bytes.
    const SecureBytes fresh = crypto::generateEd25519PrivateKey();
    // The new key is random, so reading back the old bytes could not pass for success.
    keys_.savePrivateKey(fresh);
    // One item means the old one was replaced, not joined by a second.
    EXPECT_EQ(keychain_.itemCount(), 1u);
    EXPECT_EQ(keys_.loadPrivateKey(), fresh);
    EXPECT_TRUE(crypto::ed25519Verify(crypto::ed25519PublicKey(fresh), message, keys_.sign(message)));

    keys_.deleteLegacyPrivateKey();
    EXPECT_EQ(keys_.loadPrivateKey(), std::nullopt);
    EXPECT_EQ(keychain_.itemCount(), 0u);
    keys_.deleteLegacyPrivateKey(); // nothing to delete: ignored
}

TEST_F(DeviceKeysTest, LegacyBytesThatAreNotAKeyFailWithTheCryptoError) {
    // The sizes surround the valid 32 bytes, with 31 and 33 missing it by one. An empty item
    // counts as a broken key, not as an absent one, so the error is a CryptoError and not the
    // not-enrolled error.
    for (const std::size_t size : {0u, 16u, 31u, 33u, 64u}) {
        // The bytes are planted directly in the keychain, so the check at signing time is tested
        // without savePrivateKey in between.
        keychain_.put(legacyItemQuery(), std::string(size, '\x42'));
        EXPECT_THROW(keys_.sign(message), crypto::CryptoError) << size;
    }
}

} // namespace
} // namespace kestrivane::broker
