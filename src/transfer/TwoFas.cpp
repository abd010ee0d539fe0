// 2FAS backups (.2fas): {"services": [...], "schemaVersion": N, ...}. An encrypted backup keeps
// "services" empty and holds the services' JSON array in "servicesEncrypted" as
// Base64(ciphertext and 16-byte tag) ":" Base64(salt) ":" Base64(IV), sealed with AES-256-GCM under
// PBKDF2-HMAC-SHA256 of the password, 10,000 iterations.
#include "platform/crypto/Base64.h"
#include "transfer/Formats.h"
#include "transfer/TransferCrypto.h"

namespace kestrivane::transfer::formats {

namespace {

using json::Json;
using kestrivane::crypto::Bytes;

// Not read from the backup, so it must match the count the app sealed with. Any other value
// derives another key, and every encrypted backup then fails as a wrong password.
constexpr std::uint64_t iterations = 10'000;

// Both kinds of backup end here, with format telling them apart in the batch. A services value
// that is not a list condemns the whole file, while EntryRefused concerns one entry only.
ImportBatch readServices(const Json& services, const char* format, otp::UnixTime now) {
    if (!services.is_array())
        json::damaged("the 2FAS backup's services are not a list");
    BatchCollector collector(format, now);
    for (std::size_t i = 0; i < services.size(); ++i) {
        const Json& service = services[i];
        // Entries are numbered from 1, so services[0] is reported as entry 1.
        collector.entry(i + 1, [&](EntryFields& fields) {
            if (!service.is_object())
                throw EntryRefused("the entry is not a JSON object");
            const Json* otp = json::member(service, "otp");
            // Stands in when "otp" is missing or not an object, so the reads below need no null
            // checks and take their fallbacks: TOTP, SHA1, 6 digits, 30 seconds.
            static const Json empty = Json::object();
            const Json& parameters = otp && otp->is_object() ? *otp : empty;
            // The name is what the app shows and lets the user edit; the issuer of the enrolment
            // link stands in only when the name is empty.
            fields.issuer = json::text(service, "name");
            if (fields.issuer.empty())
                fields.issuer = json::text(parameters, "issuer");
            fields.account = json::text(parameters, "account");
            fields.secretBase32 = json::text(service, "secret");
            fields.type = json::text(parameters, "tokenType", "TOTP");
            fields.algorithm = json::text(parameters, "algorithm", "SHA1");
            fields.digits = json::integer(parameters, "digits", 6);
            fields.period = json::integer(parameters, "period", 30);
            fields.counter = json::counter(parameters, "counter");
        });
    }
    return collector.take();
}

// Refuses text that does not decode and text that decodes to nothing. "AA::CC" has the right
// number of colons but fails here on its empty middle part.
Bytes base64Part(std::string_view text) {
    std::optional<Bytes> bytes = kestrivane::crypto::base64Decode(text);
    if (!bytes || bytes->empty())
        json::damaged("the 2FAS backup's encrypted services are not three Base64 texts joined by \":\"");
    return std::move(*bytes);
}

} // namespace

// "services" alone is too common a key to identify the format, so it counts only together with
// "schemaVersion".
bool looksLikeTwoFas(const Json& root) {
    return root.is_object() && (root.contains("servicesEncrypted") ||
                                (root.contains("services") && root.contains("schemaVersion")));
}

// A "servicesEncrypted" that is null or an empty string does not make a backup encrypted;
// readTwoFas then reads "services" instead.
bool isEncryptedTwoFas(const Json& root) {
    const Json* sealed = json::member(root, "servicesEncrypted");
    return looksLikeTwoFas(root) && sealed && sealed->is_string() &&
           !sealed->get_ref<const std::string&>().empty();
}

ImportBatch readTwoFas(const Json& root, const PasswordSource& password, otp::UnixTime now) {
    if (!isEncryptedTwoFas(root)) {
        const Json* services = json::member(root, "services");
        if (!services)
            json::damaged("the 2FAS backup has no services");
        return readServices(*services, "2FAS backup (plain)", now);
    }
    const std::string& sealed = root["servicesEncrypted"].get_ref<const std::string&>();
    const std::size_t first = sealed.find(':');
    // With no colon at all, second stays npos too, so the next check catches zero and one colon
    // alike. For "AA:BB:CC", first is 2 and second is 5, and the middle part is the 2 characters
    // from 3.
    const std::size_t second = first == std::string::npos ? first : sealed.find(':', first + 1);
    if (second == std::string::npos || sealed.find(':', second + 1) != std::string::npos)
        json::damaged("the 2FAS backup's encrypted services are not three Base64 texts joined by \":\"");
    const Bytes cipherAndTag = base64Part(std::string_view(sealed).substr(0, first));
    const Bytes salt = base64Part(std::string_view(sealed).substr(first + 1, second - first - 1));
    const Bytes iv = base64Part(std::string_view(sealed).substr(second + 1));
    // The tag takes 16 bytes. With fewer, whole.size() - 16 below would wrap around to a huge
    // length.
    if (cipherAndTag.size() < 16 || iv.size() > 128)
        json::damaged("the 2FAS backup's encrypted services are too short");

    // The password is asked for only now, after the layout checks, so a plain or malformed backup
    // never prompts for one. The 32 bytes are an AES-256 key.
    const SecureBytes key = crypto::pbkdf2(password().span(), salt, iterations, crypto::Digest::sha256, 32);
    const std::span<const std::uint8_t> whole(cipherAndTag);
    // The tag follows the ciphertext: of 100 bytes, the first 84 are ciphertext and the last 16
    // the tag.
    const std::optional<SecureBytes> plain =
        crypto::aesGcmOpen(key, iv, whole.first(whole.size() - 16), whole.last(16));
    // A wrong password and altered data both fail the tag check and cannot be told apart.
    if (!plain)
        throw TransferError(TransferError::Case::wrongPassword);
    return readServices(json::parse(plain->view(), "the 2FAS backup's decrypted services"),
                        "2FAS backup (encrypted)", now);
}

} // namespace kestrivane::transfer::formats
