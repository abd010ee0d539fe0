/*
 * Pins down how one broker request is built and how its reply is read, with a scripted HTTP client
 * and a scripted random source standing in for the network and the system. A test queues a reply
 * or a failure, calls send(), which runs the client's coroutine to its end, and then looks at the
 * returned object, the exception or the recorded requests. The queue has to be filled before
 * send(), because the request is made inside that call. Reply handling is covered by a table with
 * one row per case, while the outgoing side has separate tests.
 */
#include "ScriptedHttpClient.h"
#include "broker/BrokerClient.h"
#include "platform/random/ScriptedRandom.h"
#include "tasks/RunTask.h"

#include <QCoroTask>
#include <gtest/gtest.h>
#include <optional>
#include <regex>
#include <string>

using namespace kestrivane;
using broker::BrokerClient;
using broker::BrokerError;
using broker::BrokerReplyError;
using broker::Json;
using testsupport::ScriptedHttpClient;

namespace {

class BrokerClientTest : public testing::Test {
protected:
    // The result of safeBaseURL() is dereferenced without a check, so text has to be an address
    // which that function accepts.
    broker::BrokerURL base(const char* text = "https://broker.example/api") {
        return *broker::safeBaseURL(text);
    }

    // Blocks until the coroutine has finished, so an exception raised while the request is built,
    // sent or read comes out of this call and a test can catch it directly. With mutation set, the
    // request also carries an Idempotency-Key header.
    Json send(Json body = Json{{"a", 1}}, bool mutation = false) {
        return testsupport::runTask(
            client.request(base(), "/v1/authenticator/challenges/inspect", std::move(body), mutation));
    }

    // The client is constructed from these two doubles, so they are declared before it: members
    // are built in declaration order and destroyed in reverse. Tests script them after the client
    // exists, and the client sees the change.
    ScriptedHttpClient http;
    platform::ScriptedRandom random;
    BrokerClient client{http, random};
};

// What a reply turns into: an object, or a failure with its kind, code and description.
struct ReplyCase {
    const char* name;
    int status;
    const char* body;
    // Dereferenced only for rows whose failure is none; the other rows leave it empty.
    std::optional<const char*> object; // the returned object as JSON text, when it succeeds
    enum class Failure { none, reply, broker } failure;
    // Compared for exact equality with the exception's text, and not looked at for a row that
    // succeeds.
    const char* description;
};

class BrokerReplyTableTest : public BrokerClientTest, public testing::WithParamInterface<ReplyCase> {};

TEST_P(BrokerReplyTableTest, ReadsTheReply) {
    const ReplyCase& row = GetParam();
    http.willAnswer(row.status, row.body);
    switch (row.failure) {
    case ReplyCase::Failure::none:
        EXPECT_EQ(send(), Json::parse(*row.object));
        break;
    case ReplyCase::Failure::reply:
        // FAIL() returns from the test body, so a send() that succeeds cannot slip past. An
        // exception of another type is not caught here, and GoogleTest reports it as a failure.
        try {
            send();
            FAIL() << "succeeded";
        } catch (const BrokerReplyError& error) {
            EXPECT_EQ(error.description(), row.description);
        }
        break;
    case ReplyCase::Failure::broker:
        try {
            send();
            FAIL() << "succeeded";
        } catch (const BrokerError& error) {
            EXPECT_EQ(error.domain(), "KestrivaneBroker");
            // The HTTP status doubles as the error code, so a row for a refused request needs no
            // separate code column.
            EXPECT_EQ(error.code(), row.status);
            EXPECT_EQ(error.description(), row.description);
        }
        break;
    }
}

constexpr auto ok = ReplyCase::Failure::none;
constexpr auto badReply = ReplyCase::Failure::reply;
constexpr auto refused = ReplyCase::Failure::broker;
constexpr const char* notJson = "The broker's reply is not valid JSON.";

// The status is judged before the body. From 200 to 299 the body must parse, so an empty 204 is a
// bad reply, and an array counts as an empty object while a bare string or number is rejected.
// Outside that range the result is a broker error even when the body is unreadable: 500 with plain
// text gives the fallback text, not the JSON message. Row names become test names, so they must be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrokerReplyTableTest,
    testing::Values(
        ReplyCase{"Status200Object", 200, R"({"challenge_id":"c","n":18446744073709551615})",
                  R"({"challenge_id":"c","n":18446744073709551615})", ok, ""},
        ReplyCase{"Status200EmptyObject", 200, "{}", "{}", ok, ""},
        ReplyCase{"Status200ArrayGivesEmptyObject", 200, "[1,2]", "{}", ok, ""},
        ReplyCase{"Status299IsSuccess", 299, R"({"x":true})", R"({"x":true})", ok, ""},
        ReplyCase{"Status204EmptyBody", 204, "", std::nullopt, badReply, notJson},
        ReplyCase{"Status200NotJson", 200, "<html>", std::nullopt, badReply, notJson},
        ReplyCase{"Status200BareString", 200, R"("ok")", std::nullopt, badReply, notJson},
        ReplyCase{"Status200BareNumber", 200, "42", std::nullopt, badReply, notJson},
        ReplyCase{"Status199IsFailure", 199, "{}", std::nullopt, refused, "Broker request failed."},
        ReplyCase{"Status300IsFailure", 300, "{}", std::nullopt, refused, "Broker request failed."},
        ReplyCase{"ErrorTextIsTheDescription", 403, R"({"error":"Device revoked."})", std::nullopt, refused,
                  "Device revoked."},
        ReplyCase{"ServerErrorWithText", 503, R"({"error":"Try later.","code":7})", std::nullopt, refused,
                  "Try later."},
        ReplyCase{"EmptyErrorTextStaysEmpty", 400, R"({"error":""})", std::nullopt, refused, ""},
        ReplyCase{"ErrorThatIsNotText", 400, R"({"error":{"message":"x"}})", std::nullopt, refused,
                  "Broker request failed."},
        ReplyCase{"NoErrorMember", 404, R"({"message":"x"})", std::nullopt, refused,
                  "Broker request failed."},
        ReplyCase{"ErrorBodyNotJson", 500, "Internal Server Error", std::nullopt, refused,
                  "Broker request failed."},
        ReplyCase{"ErrorBodyArray", 500, R"(["error"])", std::nullopt, refused, "Broker request failed."},
        // Replies that could be read two ways, or would cost more than their size, are refused.
        ReplyCase{"DuplicatedMember", 200, R"({"a":1,"b":2,"a":3})", std::nullopt, badReply,
                  "The broker's reply names the member \"a\" twice."},
        ReplyCase{"DuplicatedNestedMember", 200, R"({"subject":{"user_id":"u","user_id":"v"}})", std::nullopt,
                  badReply, "The broker's reply names the member \"user_id\" twice."},
        ReplyCase{"DuplicatedUnprintableMember", 200, "{\"\\u001b\":1,\"\\u001b\":2}", std::nullopt, badReply,
                  "The broker's reply names one member twice in an object."},
        ReplyCase{"SameNameInTwoObjects", 200, R"({"a":{"x":1},"b":{"x":2}})", R"({"a":{"x":1},"b":{"x":2}})",
                  ok, ""},
        ReplyCase{"SixtyFourLevels", 200,
                  "{\"a\":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]"
                  "]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]}",
                  "{\"a\":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]"
                  "]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]}",
                  ok, ""},
        ReplyCase{"SixtyFiveLevels", 200,
                  "{\"a\":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]"
                  "]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]}",
                  std::nullopt, badReply, "The broker's reply is nested more than 64 levels deep."},
        ReplyCase{"TextAfterTheValue", 200, R"({"a":1} {"a":2})", std::nullopt, badReply, notJson},
        ReplyCase{"TextThatIsNotUtf8", 200, "{\"a\":\"\xff\"}", std::nullopt, badReply, notJson},
        ReplyCase{"ErrorTextNamedTwice", 409, R"({"error":"one","error":"two"})", std::nullopt, refused,
                  "Broker request failed."}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(BrokerClientTest, SendsOnePostWithTheContractHeadersAndTheCompactBody) {
    http.willAnswer(200, "{}");
    // "z" is written before "a" so that a JSON type that sorts its members would produce a
    // different body and fail the exact text comparison below.
    Json body = Json::object();
    body["z"] = "last written first";
    body["a"] = 1;
    body["nested"] = Json{{"t", true}};
    send(body, false);

    ASSERT_EQ(http.sent().size(), 1u);
    const auto& sent = http.sent().front();
    EXPECT_EQ(sent.url, "https://broker.example/api/v1/authenticator/challenges/inspect");
    EXPECT_EQ(sent.headerValues("Content-Type"), std::vector<std::string>{"application/json"});
    EXPECT_EQ(sent.headerValues("Kestrivane-Auth-Contract"), std::vector<std::string>{"auth.one-click.v1"});
    EXPECT_TRUE(sent.headerValues("Idempotency-Key").empty());
    // Together with the two header checks above, this count shows that the client adds no further
    // header of its own.
    EXPECT_EQ(sent.headers.size(), 2u);
    EXPECT_EQ(sent.body, R"({"z":"last written first","a":1,"nested":{"t":true}})");
    EXPECT_EQ(sent.timeouts.idle, std::chrono::seconds(60));
    EXPECT_EQ(sent.timeouts.total, std::chrono::seconds(60));
}

TEST_F(BrokerClientTest, EveryMutationCarriesAFreshUpperCaseIdempotencyKey) {
    // Two requests follow, and each takes one scripted answer.
    http.willAnswer(200, "{}");
    http.willAnswer(200, "{}");
    send(Json{{"a", 1}}, true);
    send(Json{{"a", 1}}, true);

    ASSERT_EQ(http.sent().size(), 2u);
    // This is the upper-case text form of a random UUID: the third group starts with the version
    // digit 4, and the fourth starts with 8, 9, A or B, the values that the two fixed variant bits
    // allow.
    const std::regex canonical("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    std::vector<std::string> keys;
    for (const auto& sent : http.sent()) {
        const auto values = sent.headerValues("Idempotency-Key");
        // Has to be an ASSERT, because front() on an empty vector is undefined.
        ASSERT_EQ(values.size(), 1u);
        EXPECT_TRUE(std::regex_match(values.front(), canonical)) << values.front();
        keys.push_back(values.front());
    }
    EXPECT_NE(keys[0], keys[1]);
}

TEST_F(BrokerClientTest, ABodyThatCannotBeWrittenIsNotSent) {
    // The bytes 0xFF and 0xFE never occur in UTF-8, so this text cannot be written as JSON. The
    // next call fails for another reason: its top level is an array, not an object.
    EXPECT_THROW(send(Json{{"name", std::string("\xff\xfe")}}), broker::BrokerRequestEncodingError);
    EXPECT_THROW(send(Json::array({1})), broker::BrokerRequestEncodingError);
    EXPECT_TRUE(http.sent().empty());
}

TEST_F(BrokerClientTest, AMutationWithoutRandomnessIsNotSent) {
    // The key is drawn from this source, so a mutation cannot be given one. The error must name
    // the header, and the request must not go out without it.
    random.failAlways();
    try {
        send(Json{{"a", 1}}, true);
        FAIL() << "sent";
    } catch (const platform::RandomError& error) {
        EXPECT_NE(error.description().find("Idempotency-Key"), std::string::npos);
    }
    EXPECT_TRUE(http.sent().empty());
}

TEST_F(BrokerClientTest, TransportFailuresReachTheCallerUnchanged) {
    http.willFail("The network connection was lost.");
    try {
        send();
        FAIL() << "succeeded";
    } catch (const platform::HttpTransportError& error) {
        EXPECT_EQ(error.description(), "The network connection was lost.");
        // Checking the code as well as the text means that a client which rethrew the failure with
        // just its message would not pass.
        EXPECT_EQ(error.code(), 99);
    }
}

} // namespace
