// FreeOTP+ backups: {"tokenOrder": [...], "tokens": [{"algo", "counter", "digits", "issuerExt",
// "issuerInt", "issuerAlt", "label", "labelAlt", "period", "secret": [signed bytes], "type"}]}.
#include "transfer/Formats.h"

namespace kestrivane::transfer::formats {

namespace {

using json::Json;

// The first of the keys with a non-empty text: the user's own name wins over the enrolment's.
std::string firstText(const Json& entry, std::initializer_list<const char*> keys) {
    // The order of the keys is their priority. An empty text passes on to the next key, while a
    // value that is not text refuses the entry.
    for (const char* key : keys) {
        std::string value = json::text(entry, key);
        if (!value.empty())
            return value;
    }
    // Having no name is not an error here; the caller gets an empty text.
    return {};
}

SecureBytes secretOf(const Json& entry) {
    // A JSON null counts as missing, just like an absent key.
    const Json* secret = json::member(entry, "secret");
    if (!secret)
        throw EntryRefused("the secret is missing");
    if (!secret->is_array())
        throw EntryRefused("\"secret\" is not a list of bytes");
    // An empty list gives an empty buffer, which buildToken refuses later.
    SecureBytes bytes(secret->size());
    for (std::size_t i = 0; i < secret->size(); ++i) {
        const Json& value = (*secret)[i];
        // Java writes bytes signed (-128 … 127); unsigned values are read too.
        if (!value.is_number_integer() || value.get<std::int64_t>() < -128 || value.get<std::int64_t>() > 255)
            throw EntryRefused("\"secret\" is not a list of bytes");
        // The mask maps both notations to one byte: -1 becomes 255, -128 becomes 128, and 200
        // stays 200.
        bytes.data()[i] = static_cast<std::uint8_t>(value.get<std::int64_t>() & 0xff);
    }
    return bytes;
}

} // namespace

bool looksLikeFreeOtpPlus(const Json& root) {
    const Json* tokens = json::member(root, "tokens");
    return root.is_object() && tokens && tokens->is_array();
}

ImportBatch readFreeOtpPlus(const Json& root, otp::UnixTime now) {
    // Indexing a const object requires the key to exist, so looksLikeFreeOtpPlus must have
    // accepted the root first.
    const Json& tokens = root["tokens"];
    BatchCollector collector("FreeOTP+ backup", now);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const Json& entry = tokens[i];
        collector.entry(i + 1, [&](EntryFields& fields) {
            if (!entry.is_object())
                throw EntryRefused("the entry is not a JSON object");
            // The names are read first so that a refusal by a later field can still say which
            // entry it was.
            fields.issuer = firstText(entry, {"issuerAlt", "issuerExt", "issuerInt"});
            fields.account = firstText(entry, {"labelAlt", "label"});
            fields.type = json::text(entry, "type", "TOTP");
            fields.algorithm = json::text(entry, "algo", "SHA1");
            fields.digits = json::integer(entry, "digits", 6);
            fields.period = json::integer(entry, "period", 30);
            fields.counter = json::counter(entry, "counter");
            // Setting secretBytes makes buildToken take the raw bytes and ignore the Base32 field.
            fields.secretBytes = secretOf(entry);
        });
    }
    return collector.take();
}

} // namespace kestrivane::transfer::formats
