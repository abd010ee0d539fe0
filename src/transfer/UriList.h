#pragma once

#include "otp/AuthToken.h"

#include <string>
#include <vector>

namespace kestrivane::transfer {

// The otpauth:// URI of a token: the label "Issuer:account" (or the account alone), the secret,
// the issuer, algorithm and digits, and the period or, for a counter-based token, the counter.
// Every text is percent-encoded (RFC 3986 unreserved characters stay).
std::string otpauthUri(const otp::AuthToken& token);

// One URI a line, each ended by a line feed.
std::string writeUriList(const std::vector<otp::AuthToken>& tokens);

// RFC 3986 percent-encoding of everything but the unreserved characters.
std::string percentEncoded(std::string_view text);

} // namespace kestrivane::transfer
