#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

namespace kestrivane::broker {

inline constexpr const char* brokerLinkScheme = "kestrivaneauth";
inline constexpr const char* enrolmentLinkKind = "device-enrolment";
inline constexpr const char* signInLinkKind = "workspace-login";

inline constexpr const char* notKestrivaneLinkMessage = "This is not a Kestrivane Authenticator link.";
inline constexpr const char* unsupportedLinkMessage = "This Kestrivane link type is not supported.";
inline constexpr const char* incompleteEnrolmentLinkMessage = "The device enrolment link is incomplete.";
inline constexpr const char* incompleteSignInLinkMessage = "The sign-in link is incomplete.";

// The parameters of a link's query: split on "&", each item at its first "=", name and value
// percent-decoded (a "+" stays a "+"). An item without "=" has no value and is left out; so is
// one whose name or value does not decode to UTF-8 text (an escape that is not two hexadecimal
// digits, or bytes that are not UTF-8), since it could not be handed on as text.
//
// A name given more than once is remembered as repeated and has no value: a link must not leave
// it to chance which of two enrolment tokens or broker addresses is used.
class LinkParameters {
public:
    static LinkParameters fromQuery(std::string_view query);

    // The value of a name given exactly once (possibly empty); none when it is missing or repeated.
    std::optional<std::string> value(std::string_view name) const;
    bool repeated(std::string_view name) const { return repeated_.contains(name); }
    bool empty() const { return values_.empty() && repeated_.empty(); }

private:
    std::map<std::string, std::string, std::less<>> values_;
    std::set<std::string, std::less<>> repeated_;
};

// Percent-decodes RFC 3986 escapes, leaving every other character as it is ("+" included).
// None when an escape is malformed or the result is not UTF-8.
std::optional<std::string> percentDecoded(std::string_view text);

// A device-enrolment link, with the texts handed to the enrolment.
struct EnrolmentLink {
    std::string server;
    std::string token;
    std::string attestationChallenge;
    bool operator==(const EnrolmentLink&) const = default;
};

// A workspace sign-in link, with the texts handed to the review.
struct SignInLink {
    std::string server;
    std::string opaque;
    bool operator==(const SignInLink&) const = default;
};

// Why a link was refused: one of the four messages above.
struct LinkRefusal {
    std::string message;
    bool operator==(const LinkRefusal&) const = default;
};

using BrokerLink = std::variant<EnrolmentLink, SignInLink, LinkRefusal>;

// Reads a broker link. The text is parsed as an RFC 3986 URI; scheme and host are compared
// exactly as written; user, password, port, path and fragment are ignored. Values are handed on
// as decoded, without trimming or further checks. Never throws for any input.
BrokerLink readBrokerLink(std::string_view url);

} // namespace kestrivane::broker
