#pragma once

#include "otp/AuthToken.h"
#include "otp/OTPGenerator.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrivane::vault {

class TokenStore;

// An otpauth URI longer than this is refused before it is parsed.
inline constexpr std::size_t maxURIBytes = 64 * 1024;

// The fields of the manual-entry section of the add-token form.
struct ManualTokenEntry {
    std::string issuer;
    std::string account;
    std::string secret;
    otp::AuthToken::Algorithm algorithm = otp::AuthToken::Algorithm::sha1;
    std::int64_t digits = 6;
    std::int64_t period = 30;
};

// The add-token form's logic, shared by the form and the command line. Each operation either
// appends a token that has proved it can make a code, or returns the failure's message and adds
// nothing.
class AddTokenForm {
public:
    explicit AddTokenForm(TokenStore& store)
        : store_(store) {}

    // The "Import URI" and "Save" buttons are enabled exactly when these hold.
    static bool canImport(std::string_view importURI);
    static bool canSave(const ManualTokenEntry& entry);

    // On success the token that was appended; on failure the message, nothing appended.
    //
    // A transfer code (otpauth-migration URI) in the URI field adds all its tokens as one change
    // of the list: those that are new and make a code. `added` is then the first of them,
    // `addedTokens` all of them, and `note` the import's report when some were already stored or
    // refused. When none can be added the report is the error.
    struct Outcome {
        std::optional<otp::AuthToken> added;
        std::optional<std::string> error;
        std::vector<otp::AuthToken> addedTokens;
        std::optional<std::string> note;
    };
    Outcome importFromURI(std::string_view importURI, otp::UnixTime now = otp::UnixTime::now());
    Outcome saveManual(const ManualTokenEntry& entry, otp::UnixTime now = otp::UnixTime::now());

private:
    Outcome importTransferCode(std::string_view uri, otp::UnixTime now);

    TokenStore& store_;
};

} // namespace kestrivane::vault
