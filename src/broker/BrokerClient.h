#pragma once

#include "broker/BrokerJson.h"
#include "common/Error.h"

#include <QCoroTask>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kestrivane::platform {
class HttpClient;
class RandomSource;
} // namespace kestrivane::platform

namespace kestrivane::broker {

inline constexpr const char* brokerErrorDomain = "KestrivaneBroker";
inline constexpr const char* brokerContractVersion = "auth.one-click.v1";
inline constexpr const char* brokerRequestFailedMessage = "Broker request failed.";

// The broker answered with a status outside 200…299. The code is that status; the description is
// the reply's own "error" text when it has one, else "Broker request failed.".
class BrokerError : public PlatformError {
public:
    BrokerError(int status, const std::string& description)
        : PlatformError(brokerErrorDomain, status, description) {}
    int status() const { return static_cast<int>(code()); }
};

// A success reply whose body is not a JSON object or array, or JSON that is not read because it
// is ambiguous (a member named twice in one object) or nested too deeply.
class BrokerReplyError : public Error {
public:
    using Error::Error;
};

inline constexpr const char* replyNotJsonMessage = "The broker's reply is not valid JSON.";

// How deeply arrays and objects of a reply may nest; the broker's own replies need three levels.
inline constexpr std::size_t maxReplyDepth = 64;

// Reads a reply body as JSON in one pass, without recursion, and refuses what could be read two
// ways or would cost more than its size: an object that names a member twice, arrays and objects
// nested more than maxReplyDepth deep, text that is not JSON (or not UTF-8) or has anything after
// the value. Throws BrokerReplyError with a message that says which.
ReplyJson parseReply(std::string_view text);

// A request body that cannot be written as JSON (a text that is not UTF-8); nothing was sent.
class BrokerRequestEncodingError : public Error {
public:
    using Error::Error;
};

// A broker address that passed safeBaseURL(): the text exactly as given (path, port, query and
// any trailing "/" as written) plus where its path ends.
class BrokerURL {
public:
    const std::string& absoluteString() const { return text_; }

    // The address of a request: the base path and `path` joined by exactly one "/", the base's
    // query kept after it.
    std::string appendingPath(std::string_view path) const;

    bool operator==(const BrokerURL&) const = default;

private:
    friend std::optional<BrokerURL> safeBaseURL(std::string_view text);
    BrokerURL(std::string text, std::size_t pathEnd)
        : text_(std::move(text))
        , pathEnd_(pathEnd) {}

    std::string text_;
    std::size_t pathEnd_;
};

// The broker address rule. Accepts the text, unchanged, when it parses as an absolute URI
// (RFC 3986) and then, tested in this order: its scheme is exactly "https"; it has a host; it has
// no user name; no password; no fragment. Anything else gives none, without a reason: each
// caller words its own refusal.
std::optional<BrokerURL> safeBaseURL(std::string_view text);

// The HTTP exchange with the broker: one POST of a JSON object to a path below the broker's
// address, with the contract's headers, read back by the reply table. Keeps nothing between
// calls; a collaborator of the broker store.
class BrokerClient {
public:
    // 60 seconds without progress end an exchange, and so do 60 seconds from its start.
    static constexpr std::chrono::milliseconds defaultIdleTimeout = std::chrono::seconds(60);
    static constexpr std::chrono::milliseconds defaultTotalTimeout = std::chrono::seconds(60);

    BrokerClient(platform::HttpClient& http, platform::RandomSource& random,
                 std::chrono::milliseconds idleTimeout = defaultIdleTimeout,
                 std::chrono::milliseconds totalTimeout = defaultTotalTimeout);

    // Posts `body` (a JSON object) to `baseURL` + `path` with "Content-Type: application/json",
    // "Kestrivane-Auth-Contract: auth.one-click.v1" and, when `mutation` is on, a fresh upper-case
    // "Idempotency-Key". Returns the reply's object for a 2xx reply with a JSON object, an empty
    // object for a 2xx reply with a JSON array. Throws BrokerRequestEncodingError (nothing sent),
    // platform::RandomError (no key could be drawn; nothing sent), platform::HttpTransportError
    // (unchanged; also a reply past the reply limits or the time-outs), BrokerReplyError (2xx
    // without a JSON object or array, or one parseReply refuses) or BrokerError.
    QCoro::Task<ReplyJson> request(BrokerURL baseURL, std::string path, Json body, bool mutation);

    // The time-outs of every exchange; tests shorten them.
    void setTimeouts(std::chrono::milliseconds idle, std::chrono::milliseconds total);

    // A random (version 4) UUID in canonical upper-case form, 36 characters.
    static std::string makeIdempotencyKey(platform::RandomSource& random);

private:
    platform::HttpClient& http_;
    platform::RandomSource& random_;
    std::chrono::milliseconds idleTimeout_;
    std::chrono::milliseconds totalTimeout_;
};

} // namespace kestrivane::broker
