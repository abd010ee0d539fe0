#pragma once

#include "common/Error.h"
#include "otp/AuthToken.h"
#include "otp/OTPGenerator.h"

#include <optional>
#include <string>
#include <string_view>

namespace kestrivane::otp {

// Why an otpauth URI gave no token. Tested in the order of the cases.
enum class OTPAuthParserErrorCase {
    invalidURL,      // "Enter a valid otpauth:// URI."
    unsupportedType, // "Only TOTP and HOTP otpauth URIs are supported."
    missingSecret,   // "The otpauth URI does not contain a secret."
};

class OTPAuthParserError : public CaseError<OTPAuthParserErrorCase> {
public:
    explicit OTPAuthParserError(Case errorCase) : CaseError(errorCase, message(errorCase)) {}
    static std::string message(Case errorCase);
};

// Turns an otpauth:// URI (RFC 3986, as services put it into enrolment QR codes) into a new
// token. Strict only about the scheme, the type (totp or hotp) and a non-empty secret; missing
// or malformed optional parameters fall back to their defaults (algorithm SHA1, digits 6,
// period 30, counter 0). The secret is neither decoded nor checked here, nor is the code length:
// generating one code from the token finds such faults.
//
// Parameter names are matched without regard to letter case. When a name occurs more than once
// (Secret and secret being the same name), the first occurrence wins and the later ones are
// ignored, as if they were unknown parameters: the URI still gives a token, and a value appended
// to a URI cannot replace one that stands before it.
//
// Percent-decoding that yields bytes which are not UTF-8 keeps that component as written, so that
// every text of the token is UTF-8.
// How a decoded label names a token: "Issuer:account" gives both pieces, split at the first colon
// after any leading ones, when something follows it; any other label is the account alone. The
// pieces are not trimmed. The otpauth reader and the readers of other labelled formats share it.
struct LabelPieces {
    std::optional<std::string> issuer;
    std::string account;
};
LabelPieces splitLabel(std::string_view label);

class OTPAuthParser {
public:
    // A fresh token with a random id, created `now`. Throws OTPAuthParserError.
    static AuthToken parse(std::string_view uri, UnixTime now = UnixTime::now());
};

} // namespace kestrivane::otp
