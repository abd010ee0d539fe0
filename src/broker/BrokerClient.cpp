#include "broker/BrokerClient.h"

#include "platform/http/HttpClient.h"
#include "platform/random/RandomSource.h"

#include <array>
#include <uriparser/Uri.h>
#include <utility>
#include <vector>

namespace kestrivane::broker {

namespace {

bool present(const UriTextRangeA& range) {
    return range.first != nullptr;
}
bool nonEmpty(const UriTextRangeA& range) {
    return range.first != nullptr && range.afterLast > range.first;
}
std::string_view textOf(const UriTextRangeA& range) {
    return present(range)
               ? std::string_view(range.first, static_cast<std::size_t>(range.afterLast - range.first))
               : std::string_view();
}

// Frees the parser's members however the parse ends.
struct ParsedUri {
    UriUriA uri{};
    ~ParsedUri() { uriFreeUriMembersA(&uri); }
};

} // namespace

std::string BrokerURL::appendingPath(std::string_view path) const {
    std::string_view base = std::string_view(text_).substr(0, pathEnd_);
    // The host is never empty, so trimming stops at the authority.
    while (!base.empty() && base.back() == '/')
        base.remove_suffix(1);
    while (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    std::string url;
    url.reserve(text_.size() + path.size() + 1);
    url.append(base).append("/").append(path).append(std::string_view(text_).substr(pathEnd_));
    return url;
}

std::optional<BrokerURL> safeBaseURL(std::string_view text) {
    std::string owned(text);
    ParsedUri parsed;
    const char* errorPosition = nullptr;
    // 1. An absolute URI: it parses (uriparser stops at the first character that breaks RFC 3986,
    // so the whole text must be consumed) and it has a scheme.
    if (uriParseSingleUriExA(&parsed.uri, owned.data(), owned.data() + owned.size(), &errorPosition) !=
        URI_SUCCESS)
        return std::nullopt;
    const UriUriA& uri = parsed.uri;
    if (!nonEmpty(uri.scheme))
        return std::nullopt;
    // 2. The scheme exactly as written: "HTTPS" is not accepted.
    if (textOf(uri.scheme) != "https")
        return std::nullopt;
    // 3. A host.
    if (!nonEmpty(uri.hostText))
        return std::nullopt;
    // 4. and 5. No user name and no password. An "@" in the authority names a user, if only the
    // empty one, so any user information at all is refused: no credential is ever sent along.
    if (present(uri.userInfo))
        return std::nullopt;
    // 6. No fragment, not even an empty one.
    if (present(uri.fragment))
        return std::nullopt;

    const std::size_t pathEnd = present(uri.query)
                                    ? static_cast<std::size_t>(uri.query.first - owned.data()) - 1 // the "?"
                                    : owned.size();
    return BrokerURL(std::move(owned), pathEnd);
}

BrokerClient::BrokerClient(platform::HttpClient& http, platform::RandomSource& random,
                           std::chrono::milliseconds idleTimeout, std::chrono::milliseconds totalTimeout)
    : http_(http)
    , random_(random)
    , idleTimeout_(idleTimeout)
    , totalTimeout_(totalTimeout) {}

void BrokerClient::setTimeouts(std::chrono::milliseconds idle, std::chrono::milliseconds total) {
    idleTimeout_ = idle;
    totalTimeout_ = total;
}

std::string BrokerClient::makeIdempotencyKey(platform::RandomSource& random) {
    SecureBytes bytes = random.bytes(16);
    std::array<std::uint8_t, 16> uuid{};
    std::copy_n(bytes.data(), uuid.size(), uuid.begin());
    uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0F) | 0x40); // version 4
    uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3F) | 0x80); // RFC 4122 variant
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < uuid.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text.push_back('-');
        text.push_back(digits[uuid[i] >> 4]);
        text.push_back(digits[uuid[i] & 0x0F]);
    }
    return text;
}

QCoro::Task<ReplyJson> BrokerClient::request(BrokerURL baseURL, std::string path, Json body, bool mutation) {
    const std::string url = baseURL.appendingPath(path);

    std::vector<platform::HttpHeader> headers;
    headers.push_back({"Content-Type", "application/json"});
    headers.push_back({"Kestrivane-Auth-Contract", brokerContractVersion});
    if (mutation) {
        try {
            headers.push_back({"Idempotency-Key", makeIdempotencyKey(random_)});
        } catch (const platform::RandomError& failure) {
            throw platform::RandomError(
                failure.domain(), failure.code(),
                "The secure random source could not provide an Idempotency-Key, so the "
                "request was not sent.");
        }
    }

    if (!body.is_object())
        throw BrokerRequestEncodingError(
            "The request to the broker could not be written: its body is not a JSON object.");
    std::string text;
    try {
        text = body.dump();
    } catch (const nlohmann::json::exception&) {
        throw BrokerRequestEncodingError(
            "The request to the broker could not be written: it holds text that is not UTF-8.");
    }

    platform::HttpResponse response =
        co_await http_.post(url, std::move(headers), std::move(text), {idleTimeout_, totalTimeout_});

    if (response.status >= 200 && response.status <= 299) {
        ReplyJson reply = parseReply(response.body);
        if (reply.is_object())
            co_return std::move(reply); // moved: a copy of a reply would walk all of it again
        if (reply.is_array())
            co_return ReplyJson::object();
        // A bare string, number, truth value or null.
        throw BrokerReplyError(replyNotJsonMessage);
    }
    // A refusal's text is read by the same rules; a body that breaks them has no text to show.
    std::optional<std::string> message;
    try {
        const ReplyJson reply = parseReply(response.body);
        const auto found = reply.is_object() ? reply.find("error") : reply.end();
        if (reply.is_object() && found != reply.end() && found->is_string())
            message = found->get<std::string>();
    } catch (const BrokerReplyError&) {
    }
    throw BrokerError(response.status, message.value_or(brokerRequestFailedMessage));
}

} // namespace kestrivane::broker
