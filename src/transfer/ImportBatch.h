#pragma once

#include "common/SecureBytes.h"
#include "otp/AuthToken.h"
#include "otp/OTPGenerator.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrivane::transfer {

// One entry of a file that gives no token, and why. `entry` counts from 1 in the file's own order
// (for a text of URIs: the line); `name` is what the entry is called ("Issuer (account)"), never
// its secret.
struct Refusal {
    std::size_t entry = 0;
    std::string name;
    std::string reason;

    friend bool operator==(const Refusal&, const Refusal&) = default;
};

// What a file gives: the tokens that can make codes, in the file's order, and the entries that
// cannot. Each token is new (fresh id, created now) and has made one code.
struct ImportBatch {
    std::string format; // "Aegis vault (encrypted)", for reports
    std::vector<otp::AuthToken> tokens;
    std::vector<Refusal> refusals;
};

// An entry that cannot become a token; the message is the reason, in lower case, no full stop.
class EntryRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The fields of one entry as a file states them, before they are checked.
struct EntryFields {
    std::string type = "totp"; // "totp", "hotp" or another kind's name, in any case
    std::string issuer;
    std::string account;
    std::optional<SecureBytes> secretBytes; // set by formats that store raw bytes
    std::string secretBase32;               // otherwise
    std::string algorithm = "SHA1";         // any case
    std::int64_t digits = 6;
    std::int64_t period = 30;
    std::uint64_t counter = 0;

    EntryFields() = default;
    EntryFields(EntryFields&&) = default;
    EntryFields& operator=(EntryFields&&) = default;
    ~EntryFields();
};

// The longest texts an imported token may have, in bytes (the secret as decoded bytes).
inline constexpr std::size_t maxImportedIssuerBytes = 1024;
inline constexpr std::size_t maxImportedAccountBytes = 1024;
inline constexpr std::size_t maxImportedSecretBytes = 1024;

// "Issuer (account)", "Issuer", "account" or "" for an entry's name in a refusal.
std::string entryName(const std::string& issuer, const std::string& account);

// The token the fields describe, or EntryRefused: a kind other than TOTP or HOTP, an algorithm
// other than SHA1, SHA256 or SHA512, digits other than 6 to 8, a period below 1 second, a secret
// that is missing or not Base32, text that is not UTF-8, texts beyond the limits above. Issuer and account are trimmed of white
// space, the secret is kept as canonical Base32 of its bytes.
otp::AuthToken buildToken(const EntryFields& fields, otp::UnixTime now);

// Collects the entries of one file into a batch.
class BatchCollector {
public:
    BatchCollector(std::string format, otp::UnixTime now)
        : now_(now) {
        batch_.format = std::move(format);
    }

    // Runs `read(fields)` for the entry at `position` and keeps the token the fields make; an
    // EntryRefused thrown by either step becomes a refusal named after what was read by then.
    template <class Read> void entry(std::size_t position, Read&& read) {
        EntryFields fields;
        try {
            read(fields);
            batch_.tokens.push_back(buildToken(fields, now_));
        } catch (const EntryRefused& refused) {
            refuse(position, entryName(fields.issuer, fields.account), refused.what());
        }
    }
    void refuse(std::size_t position, std::string name, std::string reason) {
        batch_.refusals.push_back({position, std::move(name), std::move(reason)});
    }
    // Takes over the tokens and refusals of another batch (the entries of one URI of a list).
    void append(ImportBatch&& other);

    otp::UnixTime now() const { return now_; }
    ImportBatch take() { return std::move(batch_); }

private:
    otp::UnixTime now_;
    ImportBatch batch_;
};

} // namespace kestrivane::transfer
