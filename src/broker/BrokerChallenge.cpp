/*
 * Turns a broker's sign-in challenge from JSON into a plain value and back. Decoding runs from
 * text through parseReply to one reading template, which serves both JSON types and hands the
 * nested objects to readers of their own. Those rest on small typed helpers that find a member,
 * check its type and throw on the first mismatch, so a caller gets a full record or an exception.
 * The key functions hold the wire names for reading and writing alike, which keeps the two
 * directions in step. No state is kept between calls.
 */
#include "broker/BrokerChallenge.h"

#include "broker/BrokerClient.h"

#include <cmath>
#include <limits>

namespace kestrivane::broker {

namespace {

using Subject = BrokerChallenge::Subject;
using Context = BrokerChallenge::Context;

// Takes a fragment without a full stop and wraps it in the shared sentence. Being noreturn, it
// lets a reader end in a refusal with no return value after it.
[[noreturn]] void fail(const std::string& what) {
    throw BrokerChallengeDecodingError("The broker's sign-in challenge is not valid: " + what + ".");
}

std::string quoted(const std::string& path) {
    return "\"" + path + "\"";
}

// The member under `key`, which must exist and not be null.
template <typename J> const J& member(const J& object, std::string_view key, const std::string& path) {
    // Looks up the bare key; `path` serves the messages alone. The result refers into `object`, so
    // it must not outlive it.
    const auto found = object.find(key);
    if (found == object.end())
        fail(quoted(path) + " is missing");
    if (found->is_null())
        fail(quoted(path) + " has no value");
    return *found;
}

// `prefix` carries the parent's name and dot, or nothing at the top level: "subject." and
// "tenant_id" are reported as "subject.tenant_id". An empty string is accepted.
template <typename J> std::string readText(const J& object, std::string_view key, const std::string& prefix) {
    const std::string path = prefix + std::string(key);
    const auto& value = member(object, key, path);
    if (!value.is_string())
        fail(quoted(path) + " is not a string");
    return value.template get<std::string>();
}

// Takes no prefix because its callers read top-level members, where the key is already the whole
// path.
template <typename J> const J& readObject(const J& object, std::string_view key) {
    const std::string path(key);
    const auto& value = member(object, key, path);
    if (!value.is_object())
        fail(quoted(path) + " is not an object");
    return value;
}

template <typename J> std::uint64_t readWholeNumber(const J& object, std::string_view key) {
    const std::string path(key);
    const auto& value = member(object, key, path);
    const std::string refusal = quoted(path) + " is not a whole number from 0 to 18446744073709551615";
    // Tested before the signed case, since is_number_integer() also holds for unsigned numbers,
    // and one above 2^63-1 would not survive the int64_t read below.
    if (value.is_number_unsigned())
        return value.template get<std::uint64_t>();
    // Reached by negative numbers, and by a non-negative one that was stored as signed, as can
    // happen in JSON built in code.
    if (value.is_number_integer()) {
        const auto number = value.template get<std::int64_t>();
        if (number < 0)
            fail(refusal);
        return static_cast<std::uint64_t>(number);
    }
    if (value.is_number_float()) {
        // A number written with a fraction or exponent ("1.7e9") still counts when its value is
        // whole; 2^64 itself is the first value out of range.
        const double number = value.template get<double>();
        // 2^64 is exact as a double while 2^64-1 is not: it would round up to 2^64, and a "not
        // above the maximum" test would then let 2^64 through to a cast with undefined behaviour.
        constexpr double limit = 18446744073709551616.0;
        // The range is settled before the cast, which is defined just for values that fit. 1.7e9
        // equals its floor and gives 1700000000; 1.5 has floor 1 and is refused. Above 2^53 a
        // double may already have been rounded when it was parsed.
        if (!std::isfinite(number) || number < 0 || number >= limit || std::floor(number) != number)
            fail(refusal);
        return static_cast<std::uint64_t>(number);
    }
    // Strings, booleans, arrays and objects end here; a null was refused by member().
    fail(refusal);
}

// An empty array gives an empty list. A bad element is named by its zero-based index, so a number
// in second place is reported as "context.requested_scopes[1]"; a null element counts as not a
// string.
template <typename J>
std::vector<std::string> readTextList(const J& object, std::string_view key, const std::string& prefix) {
    const std::string path = prefix + std::string(key);
    const auto& value = member(object, key, path);
    if (!value.is_array())
        fail(quoted(path) + " is not an array");
    std::vector<std::string> texts;
    texts.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (!value[i].is_string())
            fail(quoted(path + "[" + std::to_string(i) + "]") + " is not a string");
        texts.push_back(value[i].template get<std::string>());
    }
    return texts;
}

// The order of the reads decides which fault is reported when several members are bad.
template <typename J> Subject readSubject(const J& json) {
    using K = Subject::CodingKeys;
    const std::string prefix = std::string(BrokerChallenge::key(BrokerChallenge::CodingKeys::subject)) + ".";
    Subject subject;
    subject.tenantId = readText(json, Subject::key(K::tenantId), prefix);
    subject.companyId = readText(json, Subject::key(K::companyId), prefix);
    subject.accountId = readText(json, Subject::key(K::accountId), prefix);
    subject.userId = readText(json, Subject::key(K::userId), prefix);
    return subject;
}

template <typename J> Context readContext(const J& json) {
    using K = Context::CodingKeys;
    const std::string prefix = std::string(BrokerChallenge::key(BrokerChallenge::CodingKeys::context)) + ".";
    Context context;
    context.clientDevice = readText(json, Context::key(K::clientDevice), prefix);
    context.workspaceId = readText(json, Context::key(K::workspaceId), prefix);
    context.workspaceLabel = readText(json, Context::key(K::workspaceLabel), prefix);
    context.origin = readText(json, Context::key(K::origin), prefix);
    context.ip = readText(json, Context::key(K::ip), prefix);
    context.location = readText(json, Context::key(K::location), prefix);
    context.requestedScopes = readTextList(json, Context::key(K::requestedScopes), prefix);
    return context;
}

} // namespace

std::string_view BrokerChallenge::Subject::key(CodingKeys key) {
    switch (key) {
    case CodingKeys::tenantId:
        return "tenant_id";
    case CodingKeys::companyId:
        return "company_id";
    case CodingKeys::accountId:
        return "account_id";
    case CodingKeys::userId:
        return "user_id";
    }
    // Reached just by a value that is none of the enumerators. With no default above, compilers
    // that check enum switches can point out a newly added member that has no key yet.
    return {};
}

std::string_view BrokerChallenge::Context::key(CodingKeys key) {
    switch (key) {
    case CodingKeys::clientDevice:
        return "client_device";
    case CodingKeys::workspaceId:
        return "workspace_id";
    case CodingKeys::workspaceLabel:
        return "workspace_label";
    case CodingKeys::origin:
        return "origin";
    case CodingKeys::ip:
        return "ip";
    case CodingKeys::location:
        return "location";
    case CodingKeys::requestedScopes:
        return "requested_scopes";
    }
    return {};
}

std::string_view BrokerChallenge::key(CodingKeys key) {
    switch (key) {
    case CodingKeys::id:
        return "challenge_id";
    case CodingKeys::subject:
        return "subject";
    case CodingKeys::context:
        return "context";
    case CodingKeys::expiresUnix:
        return "expires_unix";
    case CodingKeys::displayDigest:
        return "display_digest";
    }
    return {};
}

namespace {

template <typename J> BrokerChallenge readChallenge(const J& json) {
    using K = BrokerChallenge::CodingKeys;
    // Checked first because a lookup in a non-object finds nothing, and an array would otherwise
    // be reported as a missing "challenge_id".
    if (!json.is_object())
        fail("the reply is not a JSON object");
    const auto key = [](K k) { return BrokerChallenge::key(k); };
    BrokerChallenge challenge;
    challenge.id = readText(json, key(K::id), "");
    // The subject is read to its end before the context is looked up, so a bad "subject.user_id"
    // is reported ahead of a missing "context".
    challenge.subject = readSubject(readObject(json, key(K::subject)));
    challenge.context = readContext(readObject(json, key(K::context)));
    challenge.expiresUnix = readWholeNumber(json, key(K::expiresUnix));
    challenge.displayDigest = readText(json, key(K::displayDigest), "");
    return challenge;
}

} // namespace

BrokerChallenge BrokerChallenge::fromJson(const ReplyJson& json) {
    return readChallenge(json);
}

BrokerChallenge BrokerChallenge::fromJson(const Json& json) {
    return readChallenge(json);
}

BrokerChallenge BrokerChallenge::decode(std::string_view text) {
    ReplyJson json;
    try {
        json = parseReply(text);
    } catch (const BrokerReplyError& refusal) {
        // The refusal's kind is told by its text, so this relies on parseReply using the shared
        // constant. That message speaks of a reply and is reworded for a challenge; other refusals
        // keep their own words.
        if (refusal.description() == replyNotJsonMessage)
            throw BrokerChallengeDecodingError("The broker's sign-in challenge is not valid JSON.");
        throw BrokerChallengeDecodingError(refusal.description());
    }
    // Outside the try block, as its errors already have the type that callers expect.
    return fromJson(json);
}

Json BrokerChallenge::toJson() const {
    Json subjectJson = Json::object();
    subjectJson[Subject::key(Subject::CodingKeys::tenantId)] = subject.tenantId;
    subjectJson[Subject::key(Subject::CodingKeys::companyId)] = subject.companyId;
    subjectJson[Subject::key(Subject::CodingKeys::accountId)] = subject.accountId;
    subjectJson[Subject::key(Subject::CodingKeys::userId)] = subject.userId;

    Json contextJson = Json::object();
    contextJson[Context::key(Context::CodingKeys::clientDevice)] = context.clientDevice;
    contextJson[Context::key(Context::CodingKeys::workspaceId)] = context.workspaceId;
    contextJson[Context::key(Context::CodingKeys::workspaceLabel)] = context.workspaceLabel;
    contextJson[Context::key(Context::CodingKeys::origin)] = context.origin;
    contextJson[Context::key(Context::CodingKeys::ip)] = context.ip;
    contextJson[Context::key(Context::CodingKeys::location)] = context.location;
    contextJson[Context::key(Context::CodingKeys::requestedScopes)] = context.requestedScopes;

    Json json = Json::object();
    json[key(CodingKeys::id)] = id;
    json[key(CodingKeys::subject)] = std::move(subjectJson);
    json[key(CodingKeys::context)] = std::move(contextJson);
    // Stored as an unsigned number, so reading it back takes the exact integer path, even for
    // values a double could not hold.
    json[key(CodingKeys::expiresUnix)] = expiresUnix;
    json[key(CodingKeys::displayDigest)] = displayDigest;
    return json;
}

// Throws the JSON library's exception when a text field is not valid UTF-8.
std::string BrokerChallenge::encode() const {
    return toJson().dump();
}

} // namespace kestrivane::broker
