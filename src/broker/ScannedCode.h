#pragma once

#include <QString>
#include <cstdint>
#include <string_view>

namespace kestrivane::broker {

class BrokerAuthenticationStore;

inline constexpr const char* invalidScannedCodeMessage =
    "The QR code does not contain a valid Kestrivane link.";

// Whether the text is an RFC 3986 URI reference (relative references included). The empty text
// is not: a QR code that carries nothing names no link.
bool isUriReference(std::string_view text);

// What the approval screen does with the text of a scanned QR code: a URI reference goes to
// `handle`, which tells a broker link from anything else; any other text is reported through
// `error` as invalidScannedCodeMessage, and nothing else changes.
void handleScannedCode(BrokerAuthenticationStore& store, std::string_view text);

// A challenge's expiry (seconds since 1970-01-01 UTC) as the review shows it: numeric date and
// short time in the user's locale and time zone. A moment past what a date can hold is shown as
// the count of seconds, so that no value is hidden from the person who decides.
QString expiryText(std::uint64_t expiresUnix);

} // namespace kestrivane::broker
