/*
 * Turns the text of a link into a typed request and starts the matching flow of the store.
 * readBrokerLink splits the URI, checks scheme before host, and lets the host choose which query
 * parameters must be there. The query passes through LinkParameters, which decodes each item and
 * drops names that are ambiguous. handle reports a refusal at once through setError, while an
 * accepted link is queued and reaches enrol or inspect from the event loop.
 */
#include "broker/BrokerLinks.h"

#include "broker/BrokerAuthenticationStore.h"
#include "common/PercentDecoding.h"

#include <QMetaObject>

#include <uriparser/Uri.h>

#include <array>
#include <cstdint>

namespace kestrivane::broker {

namespace {

// Owns what uriparser allocates for a parse and frees it on every return path. It must not be
// copied, since both copies would free the same members.
struct ParsedUri {
    UriUriA uri{};
    ~ParsedUri() { uriFreeUriMembersA(&uri); }
};

bool present(const UriTextRangeA& range) { return range.first != nullptr; }

// The view points into the parsed text and is valid only as long as that text. An absent part and
// an empty one both give an empty view, so use present() where the difference matters.
std::string_view textOf(const UriTextRangeA& range) {
    if (!present(range))
        return {};
    return {range.first, static_cast<std::size_t>(range.afterLast - range.first)};
}

// Well-formed UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above U+10FFFF.
bool isUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<std::uint8_t>(text[i]);
        std::size_t length = 0;
        std::uint32_t point = 0;
        if (byte < 0x80) {
            ++i;
            continue;
        } else if ((byte & 0xE0) == 0xC0) {
            length = 2;
            point = byte & 0x1Fu;
        } else if ((byte & 0xF0) == 0xE0) {
            length = 3;
            point = byte & 0x0Fu;
        } else if ((byte & 0xF8) == 0xF0) {
            length = 4;
            point = byte & 0x07u;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused here, before the loop below could
        // read past it.
        if (i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<std::uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            point = (point << 6) | (next & 0x3Fu);
        }
        // Indexed by sequence length; a smaller code point had a shorter form. C0 80 decodes to 0,
        // below 0x80, and is refused as overlong.
        static constexpr std::array<std::uint32_t, 5> smallest = {0, 0, 0x80, 0x800, 0x10000};
        if (point < smallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

} // namespace

// UTF-8 is checked after decoding because escapes can produce any byte: "%C3%A9" passes, "%C3"
// alone does not.
std::optional<std::string> percentDecoded(std::string_view text) {
    std::optional<std::string> decoded = percentDecodedBytes(text);
    if (!decoded || !isUtf8(*decoded))
        return std::nullopt;
    return decoded;
}

LinkParameters LinkParameters::fromQuery(std::string_view query) {
    LinkParameters parameters;
    std::set<std::string, std::less<>> seen;
    std::size_t start = 0;
    while (start <= query.size()) {
        const std::size_t end = std::min(query.find('&', start), query.size());
        const std::string_view item = query.substr(start, end - start);
        start = end + 1;

        const std::size_t equals = item.find('=');
        if (equals == std::string_view::npos)
            continue;
        auto name = percentDecoded(item.substr(0, equals));
        auto value = percentDecoded(item.substr(equals + 1));
        if (!name || !value)
            continue;
        // Names are compared decoded, so "token=a&%74oken=b" counts as a repeat. The separate set
        // is needed because the value is erased: with values_ alone, a third "token" would look
        // new and be accepted.
        if (!seen.insert(*name).second) {
            parameters.values_.erase(*name);
            parameters.repeated_.insert(std::move(*name));
            continue;
        }
        parameters.values_.emplace(std::move(*name), std::move(*value));
    }
    return parameters;
}

std::optional<std::string> LinkParameters::value(std::string_view name) const {
    const auto found = values_.find(name);
    if (found == values_.end())
        return std::nullopt;
    return found->second;
}

BrokerLink readBrokerLink(std::string_view url) {
    // The parsed ranges point into this copy, so it is declared before them and outlives them.
    const std::string owned(url);
    ParsedUri parsed;
    const char* errorPosition = nullptr;
    // uriparser refuses any text that is not a URI from end to end, so a link that fails here is
    // also one that cannot be split into its parts.
    if (uriParseSingleUriExA(&parsed.uri, owned.data(), owned.data() + owned.size(), &errorPosition) != URI_SUCCESS)
        return LinkRefusal{notKestrivaneLinkMessage};
    const UriUriA& uri = parsed.uri;
    if (!present(uri.scheme) || textOf(uri.scheme) != brokerLinkScheme)
        return LinkRefusal{notKestrivaneLinkMessage};

    const LinkParameters parameters = LinkParameters::fromQuery(textOf(uri.query));

    // "kestrivaneauth:device-enrolment" has the right scheme but no host, only a path, so it ends
    // here as an unsupported link.
    if (!present(uri.hostText))
        return LinkRefusal{unsupportedLinkMessage};
    const std::string_view kind = textOf(uri.hostText);

    if (kind == enrolmentLinkKind) {
        auto server = parameters.value("server_url");
        auto token = parameters.value("token");
        auto challenge = parameters.value("attestation_challenge");
        // Missing and repeated names both stop here, but "token=" passes with an empty value.
        if (!server || !token || !challenge)
            return LinkRefusal{incompleteEnrolmentLinkMessage};
        return EnrolmentLink{std::move(*server), std::move(*token), std::move(*challenge)};
    }
    if (kind == signInLinkKind) {
        auto server = parameters.value("server_url");
        auto opaque = parameters.value("challenge");
        if (!server || !opaque)
            return LinkRefusal{incompleteSignInLinkMessage};
        return SignInLink{std::move(*server), std::move(*opaque)};
    }
    return LinkRefusal{unsupportedLinkMessage};
}

void BrokerAuthenticationStore::handle(const std::string& url) {
    BrokerLink link = readBrokerLink(url);
    if (const auto* refusal = std::get_if<LinkRefusal>(&link)) {
        setError(QString::fromStdString(refusal->message));
        return;
    }
    // The flow starts after this call has returned, on the main thread; nothing keeps its task,
    // nothing waits for it or cancels it.
    QMetaObject::invokeMethod(
        this,
        [this, link = std::move(link)] {
            // A refusal has already returned above, so the link is one of these two kinds.
            if (const auto* enrolment = std::get_if<EnrolmentLink>(&link)) {
                [[maybe_unused]] QCoro::Task<> task =
                    enrol(enrolment->server, enrolment->token, enrolment->attestationChallenge);
            } else if (const auto* signIn = std::get_if<SignInLink>(&link)) {
                [[maybe_unused]] QCoro::Task<> task = inspect(signIn->server, signIn->opaque);
            }
        },
        Qt::QueuedConnection);
}

void BrokerAuthenticationStore::handle(const QString& url) { handle(url.toStdString()); }

} // namespace kestrivane::broker
