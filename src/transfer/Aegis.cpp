/*
 * Reads Aegis vaults, plain or encrypted, into an import batch and writes tokens out as such a
 * vault. An encrypted vault is opened in two stages: a key derived from the password opens the
 * master key in a slot, and the master key opens the entries. From there both kinds go through
 * readAegisDatabase(). Writing runs the same stages in reverse, with fresh random keys, nonces and
 * salt. Structural damage is reported before the password is asked for, because derivation starts
 * only after the header and slots have been parsed.
 */
#include "transfer/Aegis.h"

#include "otp/Base32.h"
#include "platform/crypto/Base64.h"
#include "transfer/Formats.h"
#include "transfer/TransferCrypto.h"

#include <string.h>

namespace kestrivane::transfer {

namespace {

using json::Json;
using kestrivane::crypto::Bytes;

// The type number of a password slot, for reading and writing alike; the reader skips slots of
// another type.
constexpr int passwordSlot = 1;

struct GcmParameters {
    Bytes nonce;
    Bytes tag;
};

// A missing member, a value that is not a string, bad hex and an empty result all end in the same
// error, so a caller gets at least one byte.
Bytes hexMember(const Json& object, const char* key, const char* what) {
    const Json* value = json::member(object, key);
    std::optional<Bytes> bytes;
    if (value && value->is_string())
        bytes = crypto::hexDecode(value->get_ref<const std::string&>());
    if (!bytes || bytes->empty())
        json::damaged(std::string(what) + " has no valid \"" + key + "\"");
    return std::move(*bytes);
}

// Takes a pointer so that the result of json::member() can be passed straight in, null included.
// The nonce may have 1 to 128 bytes; the tag must have exactly 16.
GcmParameters gcmParameters(const Json* object, const char* what) {
    if (!object || !object->is_object())
        json::damaged(std::string(what) + " has no nonce and tag");
    GcmParameters parameters{hexMember(*object, "nonce", what), hexMember(*object, "tag", what)};
    if (parameters.nonce.size() > 128 || parameters.tag.size() != 16)
        json::damaged(std::string(what) + " has a nonce or tag of the wrong size");
    return parameters;
}

// Negative numbers, fractions and numbers written as strings are refused, so the value needs no
// sign check later.
std::uint64_t slotNumber(const Json& slot, const char* key) {
    const Json* value = json::member(slot, key);
    if (!value || !value->is_number_unsigned())
        json::damaged(std::string("a password slot has no valid \"") + key + "\"");
    return value->get<std::uint64_t>();
}

// A parsed slot. The key is still sealed here: the key derived with scrypt opens it, using the
// nonce and tag in keyParameters.
struct PasswordSlot {
    AegisScryptParameters scrypt;
    Bytes key;
    GcmParameters keyParameters;
};

PasswordSlot passwordSlotOf(const Json& slot) {
    PasswordSlot parsed;
    parsed.scrypt.salt = hexMember(slot, "salt", "a password slot");
    parsed.scrypt.n = slotNumber(slot, "n");
    const std::uint64_t r = slotNumber(slot, "r");
    const std::uint64_t p = slotNumber(slot, "p");
    // Checked while still 64 bits wide: narrowing first would turn an r of 4294967297 into 1 and
    // derive a wrong key without notice.
    if (r > UINT32_MAX || p > UINT32_MAX)
        json::damaged("a password slot has scrypt parameters out of range");
    parsed.scrypt.r = static_cast<std::uint32_t>(r);
    parsed.scrypt.p = static_cast<std::uint32_t>(p);
    parsed.key = hexMember(slot, "key", "a password slot");
    parsed.keyParameters = gcmParameters(json::member(slot, "key_params"), "a password slot");
    return parsed;
}

// Decoding and encoding again gives each secret one uniform spelling. An empty result means that
// there is nothing to export, and writeAegisVault() then refuses the token.
std::string secretForExport(const otp::AuthToken& token) {
    SecureBytes bytes;
    try {
        bytes = otp::Base32::decode(token.secretBase32);
    } catch (const otp::Base32Error&) {
        return {};
    }
    return otp::Base32::encode(bytes.span());
}

} // namespace

SecureBytes deriveAegisSlotKey(const SecureBytes& password, const AegisScryptParameters& parameters) {
    const std::uint64_t n = parameters.n;
    // scrypt needs n to be a power of two above 1. 32768 & 32767 is 0 and passes, while 12 & 11 is
    // 8 and fails. The test for r being 0 must also come before the division below.
    if (n < 2 || (n & (n - 1)) != 0 || parameters.r == 0 || parameters.p == 0)
        throw TransferError(TransferError::Case::damaged, "a password slot has invalid scrypt parameters");
    // The memory needed is 128 * r * n bytes, 32 MiB for n = 32768 and r = 8. Dividing the limit
    // instead of multiplying the parameters keeps huge values from overflowing past the check;
    // with 1 GiB and r = 8, n may be at most 1048576.
    if (parameters.p > crypto::maxScryptP || n > crypto::maxScryptMemory / 128 / parameters.r)
        throw TransferError(TransferError::Case::unsupported,
                            "its password slot asks for a key derivation of more than 1 GiB of memory or "
                            "parallelism above 16");
    return crypto::scrypt(password.span(), parameters.salt, n, parameters.r, parameters.p, 32);
}

namespace {

ImportBatch readEncrypted(const Json& root, const AegisSlotKeyDerivation& derive, otp::UnixTime now) {
    const Json* header = json::member(root, "header");
    const Json* db = json::member(root, "db");
    if (!header || !header->is_object() || !db || !db->is_string())
        json::damaged("the Aegis vault has no header or no encrypted entries");
    const Json* slots = json::member(*header, "slots");
    if (!slots || !slots->is_array())
        json::damaged("the Aegis vault has no key slots");
    const GcmParameters dbParameters = gcmParameters(json::member(*header, "params"), "the vault's header");
    const std::optional<Bytes> sealed = kestrivane::crypto::base64Decode(db->get_ref<const std::string&>());
    if (!sealed)
        json::damaged("the vault's encrypted entries are not Base64");

    // All password slots are parsed before the first derivation, so a damaged one fails the import
    // even if another would have opened.
    std::vector<PasswordSlot> passwordSlots;
    for (const Json& slot : *slots) {
        const Json* type = json::member(slot, "type");
        if (type && type->is_number_integer() && type->get<std::int64_t>() == passwordSlot)
            passwordSlots.push_back(passwordSlotOf(slot));
    }
    if (passwordSlots.empty())
        throw TransferError(TransferError::Case::unsupported,
                            "the vault has no password slot (only a biometric or raw key slot)");

    // Slots may have different passwords, so a slot that does not open only leads to the next one.
    // A slot that opens to something other than 32 bytes counts as not opened, and the reset keeps
    // its content from being taken for the master key after the loop.
    std::optional<SecureBytes> masterKey;
    for (const PasswordSlot& slot : passwordSlots) {
        const SecureBytes slotKey = derive(slot.scrypt);
        masterKey = crypto::aesGcmOpen(slotKey, slot.keyParameters.nonce, slot.key, slot.keyParameters.tag);
        if (masterKey && masterKey->size() == 32)
            break;
        masterKey.reset();
    }
    if (!masterKey)
        throw TransferError(TransferError::Case::wrongPassword);

    const std::optional<SecureBytes> plain =
        crypto::aesGcmOpen(*masterKey, dbParameters.nonce, *sealed, dbParameters.tag);
    // By now the password has opened a slot, so a failing tag points to the entries and is
    // reported as damage, not as a wrong password.
    if (!plain)
        json::damaged("the vault's encrypted entries were changed or damaged (their tag does not match)");
    const Json inner = json::parse(plain->view(), "the vault's decrypted entries");
    return formats::readAegisDatabase(inner, "Aegis vault (encrypted)", now);
}

} // namespace

ImportBatch readEncryptedAegisVault(std::string_view file, const AegisSlotKeyDerivation& derive,
                                    otp::UnixTime now) {
    return readEncrypted(json::parse(file, "the Aegis vault"), derive, now);
}

namespace formats {

bool looksLikeAegis(const Json& root) {
    return root.is_object() && root.contains("header") && root.contains("db");
}

bool isEncryptedAegis(const Json& root) {
    // The order matters: indexing a const JSON object with a key it lacks is undefined, and
    // looksLikeAegis() has made sure that "db" exists.
    return looksLikeAegis(root) && root["db"].is_string();
}

ImportBatch readAegisDatabase(const Json& db, const char* format, otp::UnixTime now) {
    const Json* version = json::member(db, "version");
    if (!version || !version->is_number_unsigned())
        json::damaged("the vault's entries have no version");
    // This is the version of the entries object, separate from the outer vault version that
    // readAegis() checks.
    if (version->get<std::uint64_t>() < 1 || version->get<std::uint64_t>() > 3)
        throw TransferError(TransferError::Case::unsupported,
                            "the vault's entries are of version " +
                                std::to_string(version->get<std::uint64_t>()) +
                                ", and versions 1 to 3 are known");
    const Json* entries = json::member(db, "entries");
    if (!entries || !entries->is_array())
        json::damaged("the vault has no list of entries");

    BatchCollector collector(format, now);
    for (std::size_t i = 0; i < entries->size(); ++i) {
        const Json& entry = (*entries)[i];
        collector.entry(i + 1, [&](EntryFields& fields) {
            if (!entry.is_object())
                throw EntryRefused("the entry is not a JSON object");
            fields.issuer = json::text(entry, "issuer");
            fields.account = json::text(entry, "name");
            fields.type = json::text(entry, "type");
            const Json* info = json::member(entry, "info");
            if (!info || !info->is_object())
                throw EntryRefused("the entry has no \"info\"");
            fields.secretBase32 = json::text(*info, "secret");
            // The last arguments are the values for absent members. They matter for this program's
            // own exports too, where a counter-based token has no "period".
            fields.algorithm = json::text(*info, "algo", "SHA1");
            fields.digits = json::integer(*info, "digits", 6);
            fields.period = json::integer(*info, "period", 30);
            fields.counter = json::counter(*info, "counter");
        });
    }
    return collector.take();
}

ImportBatch readAegis(const Json& root, const PasswordSource& password, otp::UnixTime now) {
    const Json* version = json::member(root, "version");
    if (!version || !version->is_number_unsigned() || version->get<std::uint64_t>() != 1)
        throw TransferError(TransferError::Case::unsupported, "the Aegis vault is not of version 1");
    const Json* db = json::member(root, "db");
    // A plain vault returns here without the password being asked for. A "db" that is missing or
    // neither object nor string falls through to readEncrypted(), which reports the damage.
    if (db && db->is_object())
        return readAegisDatabase(*db, "Aegis vault (plain)", now);

    std::optional<SecureBytes> cached;
    // Asks for the password at the first derivation and keeps it for the rest: a vault with two
    // password slots may run scrypt twice but asks once. The captured references hold because
    // readEncrypted() uses the function only during this call.
    const AegisSlotKeyDerivation derive = [&](const AegisScryptParameters& parameters) {
        if (!cached)
            cached = password();
        return deriveAegisSlotKey(*cached, parameters);
    };
    return readEncrypted(root, derive, now);
}

} // namespace formats

AegisExport writeAegisVault(const std::vector<otp::AuthToken>& tokens, const SecureBytes* password,
                            AegisScryptParameters parameters) {
    AegisExport result;
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const otp::AuthToken& token = tokens[i];
        std::string secret = secretForExport(token);
        // A refused token is left out and the others are still exported. Its number counts from 1
        // in the caller's list, so the third token is reported as 3 even when earlier ones were
        // refused.
        if (secret.empty()) {
            result.refusals.push_back(
                {i + 1, entryName(token.issuer, token.account), "the secret is not valid Base32"});
            continue;
        }
        nlohmann::ordered_json info = {
            {"secret", secret}, {"algo", otp::rawValue(token.algorithm)}, {"digits", token.digits}};
        if (token.kind == otp::AuthToken::Kind::hotp)
            info["counter"] = token.counter;
        else
            info["period"] = token.period;
        // Has to follow the building of info, which took its own copy of the secret.
        explicit_bzero(secret.data(), secret.size());
        entries.push_back({{"type", otp::rawValue(token.kind)},
                           {"uuid", otp::Uuid::random().toLowerString()},
                           {"name", token.account},
                           {"issuer", token.issuer},
                           {"note", ""},
                           {"favorite", false},
                           {"icon", nullptr},
                           {"info", std::move(info)}});
    }
    nlohmann::ordered_json db = {{"version", 2}, {"entries", std::move(entries)}};

    nlohmann::ordered_json root;
    root["version"] = 1;
    // Without a password the header members are null and "db" stays an object, which is how
    // readAegis() recognises a plain vault.
    if (!password) {
        root["header"] = {{"slots", nullptr}, {"params", nullptr}};
        root["db"] = std::move(db);
        result.text = root.dump(4);
        return result;
    }

    std::string plain = db.dump();
    db = nullptr;
    // The master key is random and independent of the password, which only protects the slot. The
    // temporary bytes live until the end of this statement, long enough to be copied.
    const SecureBytes masterKey(crypto::randomBytes(32).data(), 32);
    const Bytes dbNonce = crypto::randomBytes(12);
    const crypto::Sealed sealedDb = crypto::aesGcmSeal(masterKey, dbNonce, crypto::bytesOf(plain));
    explicit_bzero(plain.data(), plain.size());

    // The salt in the parameters passed in is replaced; only their cost counts. They were passed
    // by value, so the caller's copy does not change.
    parameters.salt = crypto::randomBytes(32);
    // Applies the same limits as reading, so a cost that the importer would refuse throws here and
    // no vault is returned.
    const SecureBytes slotKey = deriveAegisSlotKey(*password, parameters);
    const Bytes keyNonce = crypto::randomBytes(12);
    const crypto::Sealed sealedKey = crypto::aesGcmSeal(slotKey, keyNonce, masterKey.span());

    // Cost and salt stand unsealed in the slot because the reader needs them before it has any
    // key.
    nlohmann::ordered_json slot = {
        {"type", passwordSlot},
        {"uuid", otp::Uuid::random().toLowerString()},
        {"key", crypto::hexEncode(sealedKey.ciphertext)},
        {"key_params", {{"nonce", crypto::hexEncode(keyNonce)}, {"tag", crypto::hexEncode(sealedKey.tag)}}},
        {"n", parameters.n},
        {"r", parameters.r},
        {"p", parameters.p},
        {"salt", crypto::hexEncode(parameters.salt)},
        {"repaired", true},
        {"is_backup", false}};
    root["header"] = {
        {"slots", nlohmann::ordered_json::array({std::move(slot)})},
        {"params", {{"nonce", crypto::hexEncode(dbNonce)}, {"tag", crypto::hexEncode(sealedDb.tag)}}}};
    root["db"] = kestrivane::crypto::base64Encode(sealedDb.ciphertext);
    result.text = root.dump(4);
    return result;
}

} // namespace kestrivane::transfer
