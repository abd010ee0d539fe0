// andOTP backups: a JSON array of entries; encrypted, the 4-byte big-endian PBKDF2-HMAC-SHA1
// iteration count, a 12-byte salt, a 12-byte nonce, then that array sealed with AES-256-GCM
// (ciphertext, 16-byte tag).
#include "otp/OTPAuthParser.h"
#include "transfer/Formats.h"
#include "transfer/TransferCrypto.h"

namespace kestrivane::transfer::formats {

namespace {

// The header is 4 + 12 + 12 = 28 bytes. With the 16-byte tag, the shortest file accepted below is
// 44 bytes, which leaves an empty ciphertext.
constexpr std::size_t saltSize = 12;
constexpr std::size_t nonceSize = 12;
constexpr std::size_t tagSize = 16;
constexpr std::size_t headerSize = 4 + saltSize + nonceSize;

} // namespace

ImportBatch readAndOtp(const json::Json& root, otp::UnixTime now, const char* format) {
    // Content that has just been decrypted arrives here with its shape still unchecked.
    if (!root.is_array())
        json::damaged("the andOTP backup is not a list of entries");
    BatchCollector collector(format, now);
    for (std::size_t i = 0; i < root.size(); ++i) {
        const json::Json& entry = root[i];
        // A refusal thrown inside the lambda drops this entry alone, and the loop goes on with the
        // next.
        collector.entry(i + 1, [&](EntryFields& fields) {
            if (!entry.is_object())
                throw EntryRefused("the entry is not a JSON object");
            // Older versions kept no issuer and wrote "Issuer:account" as the label.
            const otp::LabelPieces label = otp::splitLabel(json::text(entry, "label"));
            fields.issuer = json::text(entry, "issuer");
            // Without an issuer, "Example:alice" gives the issuer Example and the account alice;
            // with one, the whole label is the account. This must run before the fallback below
            // fills the issuer being tested.
            fields.account = fields.issuer.empty() ? label.account : json::text(entry, "label");
            if (fields.issuer.empty())
                fields.issuer = label.issuer.value_or("");
            fields.secretBase32 = json::text(entry, "secret");
            fields.type = json::text(entry, "type", "TOTP");
            fields.algorithm = json::text(entry, "algorithm", "SHA1");
            // Absent or null members take these fallbacks; the ranges are checked later, in
            // buildToken.
            fields.digits = json::integer(entry, "digits", 6);
            fields.period = json::integer(entry, "period", 30);
            fields.counter = json::counter(entry, "counter");
        });
    }
    return collector.take();
}

bool looksLikeEncryptedAndOtp(std::string_view file) {
    if (file.size() < headerSize + tagSize)
        return false;
    // Going through an unsigned byte keeps values from 0x80 up from turning negative where char is
    // signed.
    const auto byte = [&](std::size_t i) { return std::uint64_t{static_cast<std::uint8_t>(file[i])}; };
    // For example, the bytes 00 02 49 F0 give 150,000.
    const std::uint64_t iterations = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    return iterations >= 1 && iterations <= crypto::maxPbkdf2Iterations;
}

ImportBatch readAndOtpEncrypted(std::string_view file, const PasswordSource& password, otp::UnixTime now) {
    if (file.size() < headerSize + tagSize)
        json::damaged("the encrypted andOTP backup is too short");
    const auto bytes = crypto::bytesOf(file);
    const std::uint64_t iterations = std::uint64_t{bytes[0]} << 24 | std::uint64_t{bytes[1]} << 16 |
                                     std::uint64_t{bytes[2]} << 8 | bytes[3];
    if (iterations == 0 || iterations > crypto::maxPbkdf2Iterations)
        throw TransferError(TransferError::Case::unsupported,
                            "the encrypted andOTP backup asks for " + std::to_string(iterations) +
                                " iterations of its key derivation, more than the 10,000,000 allowed");
    const auto salt = bytes.subspan(4, saltSize);
    const auto nonce = bytes.subspan(4 + saltSize, nonceSize);
    const auto sealed = bytes.subspan(headerSize);
    // The password is asked for only after the length and the count have passed, so a file refused
    // for either never prompts. The 32 bytes make an AES-256 key.
    const SecureBytes key = crypto::pbkdf2(password().span(), salt, iterations, crypto::Digest::sha1, 32);
    const std::optional<SecureBytes> plain =
        crypto::aesGcmOpen(key, nonce, sealed.first(sealed.size() - tagSize), sealed.last(tagSize));
    // GCM fails in the same way for a wrong key and for altered bytes, so both end in this case.
    if (!plain)
        throw TransferError(TransferError::Case::wrongPassword);
    return readAndOtp(json::parse(plain->view(), "the decrypted andOTP backup"), now,
                      "andOTP backup (encrypted)");
}

} // namespace kestrivane::transfer::formats
