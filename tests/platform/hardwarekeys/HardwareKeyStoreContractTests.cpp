// One contract for every hardware key store: a SoftHSM2 token, the TPM's tpm2-pkcs11 token
// configured as KESTRIVANE_PKCS11_* would, and the TPM token of our own that the store makes in a
// fresh tpm2-pkcs11 store with its PIN in the real Secret Service keychain.
#include "platform/crypto/EcdsaP256.h"
#include "platform/hardwarekeys/Pkcs11KeyStore.h"
#include "platform/hardwarekeys/tpm/TpmKeyStore.h"
#include "platform/keychain/secretservice/SecretServiceKeychain.h"
#include "platform/random/OpenSslRandom.h"
#include "support/broker/TestCertificates.h"
#include "support/keyring/TestKeyring.h"
#include "support/softhsm/SoftHsmToken.h"
#include "support/tpm/TestTpm.h"

#include <gtest/gtest.h>
#include <memory>
#include <p11-kit/p11-kit.h>
#include <p11-kit/pkcs11.h>
#include <set>

namespace kestrivane::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// Where an outsider finds the token: its module, its label and its user PIN.
struct TokenAccess {
    std::string modulePath;
    std::string label;
    std::string pin;
};

// Looks at the token the way an outsider would, with its own session, to check what the store
// left there.
class TokenInspector {
public:
    explicit TokenInspector(const TokenAccess& token) {
        module_ = p11_kit_module_load(token.modulePath.c_str(), 0);
        if (!module_ || p11_kit_module_initialize(module_) != CKR_OK)
            throw std::runtime_error("inspector: cannot load " + token.modulePath);
        CK_ULONG count = 0;
        module_->C_GetSlotList(CK_TRUE, nullptr, &count);
        std::vector<CK_SLOT_ID> slots(count);
        module_->C_GetSlotList(CK_TRUE, slots.data(), &count);
        for (const auto slot : slots) {
            CK_TOKEN_INFO info{};
            module_->C_GetTokenInfo(slot, &info);
            std::string label(reinterpret_cast<char*>(info.label), sizeof info.label);
            label.erase(label.find_last_not_of(' ') + 1);
            if (label == token.label &&
                module_->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session_) == CKR_OK)
                break;
        }
        std::string pin = token.pin;
        if (session_ == CK_INVALID_HANDLE ||
            module_->C_Login(session_, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(pin.data()),
                             static_cast<CK_ULONG>(pin.size())) != CKR_OK)
            throw std::runtime_error("inspector: cannot log in to " + token.label);
    }
    ~TokenInspector() {
        module_->C_CloseSession(session_);
        p11_kit_module_finalize(module_);
        p11_kit_module_release(module_);
    }

    CK_OBJECT_HANDLE privateKey(const Bytes& tag) {
        CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY;
        Bytes id = tag;
        CK_ATTRIBUTE query[] = {{CKA_CLASS, &privateClass, sizeof privateClass},
                                {CKA_ID, id.data(), static_cast<CK_ULONG>(id.size())}};
        module_->C_FindObjectsInit(session_, query, 2);
        CK_OBJECT_HANDLE found = CK_INVALID_HANDLE;
        CK_ULONG got = 0;
        module_->C_FindObjects(session_, &found, 1, &got);
        module_->C_FindObjectsFinal(session_);
        return got == 1 ? found : CK_INVALID_HANDLE;
    }

    bool flag(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
        CK_BBOOL value = CK_FALSE;
        CK_ATTRIBUTE attribute{type, &value, sizeof value};
        if (module_->C_GetAttributeValue(session_, object, &attribute, 1) != CKR_OK)
            throw std::runtime_error("inspector: attribute unreadable");
        return value == CK_TRUE;
    }

    CK_RV readValue(CK_OBJECT_HANDLE object) {
        CK_ATTRIBUTE attribute{CKA_VALUE, nullptr, 0};
        return module_->C_GetAttributeValue(session_, object, &attribute, 1);
    }

private:
    CK_FUNCTION_LIST* module_ = nullptr;
    CK_SESSION_HANDLE session_ = CK_INVALID_HANDLE;
};

// One backend under the contract: stores on one token, and how an outsider reaches that token.
class Backend {
public:
    virtual ~Backend() = default;
    // A new store on the backend's token; keys made by one are found by the next.
    virtual std::unique_ptr<HardwareKeyStore> open() = 0;
    virtual std::size_t objectCount(HardwareKeyStore& store, const Bytes& tag) = 0;
    virtual TokenAccess access() = 0;
};

class SoftHsmBackend final : public Backend {
public:
    std::unique_ptr<HardwareKeyStore> open() override {
        return std::make_unique<Pkcs11KeyStore>(token_.config());
    }
    std::size_t objectCount(HardwareKeyStore& store, const Bytes& tag) override {
        return dynamic_cast<Pkcs11KeyStore&>(store).objectCount(tag);
    }
    TokenAccess access() override {
        return {testsupport::SoftHsmToken::modulePath(), token_.label(), token_.userPin()};
    }

private:
    testsupport::SoftHsmToken token_;
};

// The token scripts/with-test-services made on the software TPM, shared by every test: the
// contract's tags are new in every test and its keys are removed at the end.
class ConfiguredTpmBackend final : public Backend {
public:
    std::unique_ptr<HardwareKeyStore> open() override {
        return std::make_unique<Pkcs11KeyStore>(tpm_.config());
    }
    std::size_t objectCount(HardwareKeyStore& store, const Bytes& tag) override {
        return dynamic_cast<Pkcs11KeyStore&>(store).objectCount(tag);
    }
    TokenAccess access() override { return {tpm_.modulePath(), tpm_.tokenLabel(), tpm_.userPin()}; }

private:
    testsupport::TestTpm tpm_;
    std::unique_ptr<testsupport::ScopedEnvironment> reached_ = tpm_.reach();
};

// The token of our own, made by the store on first use in a fresh tpm2-pkcs11 store, its PIN in
// the test keyring under an account of this test's own.
class OwnTpmTokenBackend final : public Backend {
public:
    OwnTpmTokenBackend() {
        if (!testing::secretServiceRuns())
            throw std::runtime_error("the test keyring does not run (scripts/with-test-services starts it)");
        config_.modulePath = testsupport::TestTpm::modulePath();
        config_.tokenLabel = "kestrivane contract";
        const SecureBytes suffix = random_.bytes(8);
        std::string account = "contract-pin-";
        for (std::size_t i = 0; i < suffix.size(); ++i)
            account += "0123456789abcdef"[suffix.data()[i] & 15];
        config_.pinItem = {KeychainItemClass::genericPassword, "com.kestrivane.tests.tpm", account};
    }
    ~OwnTpmTokenBackend() override { keychain_.remove(config_.pinItem); }

    std::unique_ptr<HardwareKeyStore> open() override {
        return std::make_unique<TpmKeyStore>(config_, keychain_, random_);
    }
    std::size_t objectCount(HardwareKeyStore& store, const Bytes& tag) override {
        return dynamic_cast<TpmKeyStore&>(store).objectCount(tag);
    }
    TokenAccess access() override {
        auto pin = keychain_.copy(config_.pinItem);
        if (pin.status != keychainSuccess || !pin.data)
            throw std::runtime_error("the token's PIN is not in the keychain");
        return {config_.modulePath, config_.tokenLabel, std::string(pin.data->view())};
    }

private:
    testsupport::TestTpm tpm_;
    testsupport::TemporaryDirectory store_;
    std::unique_ptr<testsupport::ScopedEnvironment> reached_ = tpm_.reach(store_.path().string());
    SecretServiceKeychain keychain_;
    OpenSslRandom random_;
    TpmTokenConfig config_;
};

struct BackendRow {
    const char* name;
    std::unique_ptr<Backend> (*make)();
};

void PrintTo(const BackendRow& row, std::ostream* out) {
    *out << row.name;
}

const BackendRow backends[] = {
    {"SoftHsm2", [] { return std::unique_ptr<Backend>(std::make_unique<SoftHsmBackend>()); }},
    {"TpmConfiguredToken", [] { return std::unique_ptr<Backend>(std::make_unique<ConfiguredTpmBackend>()); }},
    {"TpmOwnToken", [] { return std::unique_ptr<Backend>(std::make_unique<OwnTpmTokenBackend>()); }},
};

class HardwareKeyStoreContract : public ::testing::TestWithParam<BackendRow> {
protected:
    void SetUp() override {
        backend_ = GetParam().make();
        store_ = backend_->open();
        OpenSslRandom random;
        const SecureBytes unique = random.bytes(6);
        std::string suffix;
        for (std::size_t i = 0; i < unique.size(); ++i)
            suffix += std::to_string(unique.data()[i]);
        tagA = bytesOf("com.kestrivane.authenticator.broker.p256.linux-a-" + suffix);
        tagB = bytesOf("com.kestrivane.authenticator.broker.p256.linux-b-" + suffix);
    }
    void TearDown() override {
        if (store_) {
            store_->remove(tagA);
            store_->remove(tagB);
        }
        store_.reset();
        backend_.reset();
    }

    std::unique_ptr<Backend> backend_;
    std::unique_ptr<HardwareKeyStore> store_;
    Bytes tagA, tagB;
};

TEST_P(HardwareKeyStoreContract, CreatesFindsAndSignsWithAKeyOnTheToken) {
    HardwareKeyStore& store = *store_;
    EXPECT_FALSE(store.find(tagA));

    const Bytes point = store.create(tagA);
    ASSERT_EQ(point.size(), 65u);
    EXPECT_EQ(point[0], 0x04);
    EXPECT_TRUE(store.find(tagA));
    EXPECT_FALSE(store.find(tagB));

    const Bytes message = bytesOf("inspect|opaque-1||1700000000|bm9uY2U");
    std::set<Bytes> signatures;
    std::set<std::size_t> lengths;
    for (int i = 0; i < 64; ++i) {
        const Bytes signature = store.sign(tagA, message);
        ASSERT_TRUE(crypto::ecdsaP256Verify(point, message, signature)); // verified by OpenSSL
        ASSERT_LE(signature.size(), 72u);
        signatures.insert(signature);
        lengths.insert(signature.size());
    }
    EXPECT_EQ(signatures.size(), 64u); // ECDSA draws a fresh nonce for every signature
    EXPECT_GE(lengths.size(), 2u);     // DER length follows the top bits of r and s
    EXPECT_FALSE(crypto::ecdsaP256Verify(point, bytesOf("inspect|opaque-2||1700000000|bm9uY2U"),
                                         store.sign(tagA, message)));
}

TEST_P(HardwareKeyStoreContract, PrivateKeyIsSensitiveNeverExtractableAndMadeOnTheToken) {
    store_->create(tagA);
    store_.reset(); // what stays on the token, seen from outside
    TokenInspector inspector(backend_->access());
    const CK_OBJECT_HANDLE key = inspector.privateKey(tagA);
    ASSERT_NE(key, CK_INVALID_HANDLE);
    EXPECT_TRUE(inspector.flag(key, CKA_TOKEN));
    EXPECT_TRUE(inspector.flag(key, CKA_PRIVATE));
    EXPECT_TRUE(inspector.flag(key, CKA_SENSITIVE));
    EXPECT_FALSE(inspector.flag(key, CKA_EXTRACTABLE));
    EXPECT_TRUE(inspector.flag(key, CKA_NEVER_EXTRACTABLE));
    EXPECT_TRUE(inspector.flag(key, CKA_LOCAL)); // generated on the token, not imported
    const CK_RV value = inspector.readValue(key);
    EXPECT_TRUE(value == CKR_ATTRIBUTE_SENSITIVE || value == CKR_ATTRIBUTE_TYPE_INVALID) << value;
    store_ = backend_->open(); // for the clean-up
}

TEST_P(HardwareKeyStoreContract, KeysOutliveTheStoreThatMadeThem) {
    const Bytes point = store_->create(tagA);
    store_ = backend_->open();
    EXPECT_TRUE(store_->find(tagA));
    const Bytes message = bytesOf("approve|opaque|digest|1700000000|nonce");
    EXPECT_TRUE(crypto::ecdsaP256Verify(point, message, store_->sign(tagA, message)));
}

TEST_P(HardwareKeyStoreContract, RemoveTakesEveryKeyOfTheTagAndOnlyThose) {
    HardwareKeyStore& store = *store_;
    store.create(tagA);
    store.create(tagA); // the store does not de-duplicate: that is its caller's rule
    store.create(tagB);
    EXPECT_EQ(backend_->objectCount(store, tagA), 4u); // two pairs
    store.remove(tagA);
    EXPECT_EQ(backend_->objectCount(store, tagA), 0u);
    EXPECT_FALSE(store.find(tagA));
    EXPECT_TRUE(store.find(tagB));
    EXPECT_NO_THROW(store.remove(tagA)); // nothing left to remove is no failure
}

TEST_P(HardwareKeyStoreContract, SigningWithoutAKeyForTheTagFails) {
    store_->create(tagA);
    try {
        store_->sign(tagB, bytesOf("x"));
        FAIL() << "no key, no signature";
    } catch (const HardwareKeyError& error) {
        EXPECT_EQ(error.domain(), hardwareKeyErrorDomain);
        EXPECT_EQ(error.description(), "The hardware-backed device key was not found.");
    }
}

TEST_P(HardwareKeyStoreContract, AnotherSessionClosingDoesNotLogThisStoreOut) {
    const Bytes point = store_->create(tagA);
    {
        const auto other = backend_->open();
        EXPECT_TRUE(other->find(tagA));
    }
    const Bytes message = bytesOf("deny|opaque|digest|1700000000|nonce");
    EXPECT_TRUE(crypto::ecdsaP256Verify(point, message, store_->sign(tagA, message)));
}

INSTANTIATE_TEST_SUITE_P(Backends, HardwareKeyStoreContract, ::testing::ValuesIn(backends),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace kestrivane::platform
