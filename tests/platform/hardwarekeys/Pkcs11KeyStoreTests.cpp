#include "platform/crypto/EcdsaP256.h"
#include "platform/hardwarekeys/Pkcs11KeyStore.h"
#include "support/softhsm/SoftHsmToken.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <p11-kit/p11-kit.h>
#include <p11-kit/pkcs11.h>
#include <set>

namespace kestrivane::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testsupport::SoftHsmToken;

Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

const Bytes tagA =
    bytesOf("com.kestrivane.authenticator.broker.p256.ios-aaaaaaaa-0000-4000-8000-000000000001");
const Bytes tagB =
    bytesOf("com.kestrivane.authenticator.broker.p256.ios-bbbbbbbb-0000-4000-8000-000000000002");

// Looks at the token the way an outsider would, with its own session, to check what the store
// left there.
class TokenInspector {
public:
    explicit TokenInspector(const SoftHsmToken& token) {
        module_ = p11_kit_module_load(SoftHsmToken::modulePath().c_str(), 0);
        if (!module_ || p11_kit_module_initialize(module_) != CKR_OK)
            throw std::runtime_error("inspector: cannot load SoftHSM2");
        CK_ULONG count = 0;
        module_->C_GetSlotList(CK_TRUE, nullptr, &count);
        std::vector<CK_SLOT_ID> slots(count);
        module_->C_GetSlotList(CK_TRUE, slots.data(), &count);
        for (const auto slot : slots) {
            CK_TOKEN_INFO info{};
            module_->C_GetTokenInfo(slot, &info);
            std::string label(reinterpret_cast<char*>(info.label), sizeof info.label);
            label.erase(label.find_last_not_of(' ') + 1);
            if (label == token.label() &&
                module_->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session_) == CKR_OK)
                break;
        }
        std::string pin = token.userPin();
        if (session_ == CK_INVALID_HANDLE ||
            module_->C_Login(session_, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(pin.data()),
                             static_cast<CK_ULONG>(pin.size())) != CKR_OK)
            throw std::runtime_error("inspector: cannot log in");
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

class Pkcs11KeyStoreTest : public testing::Test {
protected:
    SoftHsmToken token_;
};

TEST_F(Pkcs11KeyStoreTest, CreatesFindsAndSignsWithATokenKey) {
    Pkcs11KeyStore store(token_.config());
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
        ASSERT_TRUE(crypto::ecdsaP256Verify(point, message, signature));
        ASSERT_LE(signature.size(), 72u);
        signatures.insert(signature);
        lengths.insert(signature.size());
    }
    EXPECT_EQ(signatures.size(), 64u); // ECDSA draws a fresh nonce for every signature
    EXPECT_GE(lengths.size(), 2u);     // DER length follows the top bits of r and s
    EXPECT_FALSE(crypto::ecdsaP256Verify(point, bytesOf("inspect|opaque-2||1700000000|bm9uY2U"),
                                         store.sign(tagA, message)));
}

TEST_F(Pkcs11KeyStoreTest, PrivateKeyIsSensitiveNeverExtractableAndKeptOnTheToken) {
    {
        Pkcs11KeyStore store(token_.config());
        store.create(tagA);
    }
    TokenInspector inspector(token_);
    const CK_OBJECT_HANDLE key = inspector.privateKey(tagA);
    ASSERT_NE(key, CK_INVALID_HANDLE);
    EXPECT_TRUE(inspector.flag(key, CKA_TOKEN));
    EXPECT_TRUE(inspector.flag(key, CKA_PRIVATE));
    EXPECT_TRUE(inspector.flag(key, CKA_SENSITIVE));
    EXPECT_FALSE(inspector.flag(key, CKA_EXTRACTABLE));
    EXPECT_TRUE(inspector.flag(key, CKA_NEVER_EXTRACTABLE));
    EXPECT_TRUE(inspector.flag(key, CKA_LOCAL)); // generated on the token, not imported
    EXPECT_EQ(inspector.readValue(key), CKR_ATTRIBUTE_SENSITIVE);
}

TEST_F(Pkcs11KeyStoreTest, KeysOutliveTheStoreThatMadeThem) {
    Bytes point;
    {
        Pkcs11KeyStore store(token_.config());
        point = store.create(tagA);
    }
    Pkcs11KeyStore later(token_.config());
    EXPECT_TRUE(later.find(tagA));
    const Bytes message = bytesOf("approve|opaque|digest|1700000000|nonce");
    EXPECT_TRUE(crypto::ecdsaP256Verify(point, message, later.sign(tagA, message)));
}

TEST_F(Pkcs11KeyStoreTest, RemoveTakesEveryKeyOfTheTagAndOnlyThose) {
    Pkcs11KeyStore store(token_.config());
    store.create(tagA);
    store.create(tagA); // the store does not de-duplicate: that is its caller's rule
    store.create(tagB);
    EXPECT_EQ(store.objectCount(tagA), 4u); // two pairs
    store.remove(tagA);
    EXPECT_EQ(store.objectCount(tagA), 0u);
    EXPECT_FALSE(store.find(tagA));
    EXPECT_TRUE(store.find(tagB));
    EXPECT_NO_THROW(store.remove(tagA)); // nothing left to remove is no failure
}

TEST_F(Pkcs11KeyStoreTest, SigningWithoutAKeyForTheTagFails) {
    Pkcs11KeyStore store(token_.config());
    store.create(tagA);
    try {
        store.sign(tagB, bytesOf("x"));
        FAIL() << "no key, no signature";
    } catch (const HardwareKeyError& error) {
        EXPECT_EQ(error.domain(), hardwareKeyErrorDomain);
        EXPECT_EQ(error.description(), "The hardware-backed device key was not found.");
    }
}

TEST_F(Pkcs11KeyStoreTest, AnotherSessionClosingDoesNotLogThisStoreOut) {
    Pkcs11KeyStore store(token_.config());
    const Bytes point = store.create(tagA);
    {
        Pkcs11KeyStore other(token_.config());
        EXPECT_TRUE(other.find(tagA));
    }
    const Bytes message = bytesOf("deny|opaque|digest|1700000000|nonce");
    EXPECT_TRUE(crypto::ecdsaP256Verify(point, message, store.sign(tagA, message)));
}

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
