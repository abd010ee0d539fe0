// The reply path end to end, from the bytes a broker sends: the HTTP/1.1 reader (fed in pieces
// split where the input says, as they come off a connection), the exchange's reading of the
// status and body (BrokerClient::request), and the challenge record and enrolment identifiers
// read from what it returns. Nothing may crash, hold more than the limits, or return a reply the
// bounded JSON reader would refuse.
#include "broker/BrokerChallenge.h"
#include "broker/BrokerClient.h"
#include "platform/http/HttpClient.h"
#include "platform/http/HttpResponseReader.h"
#include "platform/random/RandomSource.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

using namespace kestrivane;

namespace {

// Small limits, so that the fuzzer reaches them often.
constexpr platform::HttpReplyLimits limits{512, 8, 2048};

class OneReply final : public platform::HttpClient {
public:
    explicit OneReply(platform::HttpResponse response)
        : response_(std::move(response)) {}
    QCoro::Task<platform::HttpResponse> post(std::string, std::vector<platform::HttpHeader>, std::string,
                                             platform::HttpTimeouts) override;

private:
    platform::HttpResponse response_;
};

__attribute__((no_sanitize("coverage"))) QCoro::Task<platform::HttpResponse>
OneReply::post(std::string, std::vector<platform::HttpHeader>, std::string, platform::HttpTimeouts) {
    co_return response_;
}

class FixedRandom final : public platform::RandomSource {
public:
    SecureBytes bytes(std::size_t count) override { return SecureBytes(count); }
};

struct Outcome {
    std::optional<broker::ReplyJson> reply;
    bool failed = false;
};

// clang 14 cannot add coverage counters to this coroutine ("Cannot represent a difference across
// sections"); it only drives the code under test, which keeps its counters.
__attribute__((no_sanitize("coverage"))) QCoro::Task<> exchange(broker::BrokerClient& client, bool mutation,
                                                                Outcome* outcome) {
    try {
        std::string path = "/v1/authenticator/challenges/inspect";
        broker::Json body = broker::Json::object();
        outcome->reply = co_await client.request(*broker::safeBaseURL("https://broker.example"),
                                                 std::move(path), std::move(body), mutation);
    } catch (const Error&) {
        outcome->failed = true;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    // The first byte chooses the size of the pieces, the second whether the request is a mutation.
    const std::size_t piece = 1 + data[0] % 64;
    const bool mutation = (data[1] & 1) != 0;
    std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);

    platform::HttpResponseReader reader(limits);
    while (!bytes.empty() && reader.state() == platform::HttpResponseReader::State::reading) {
        const std::string_view next = bytes.substr(0, piece);
        const std::size_t used = reader.feed(next);
        if (used > next.size())
            std::abort();
        bytes.remove_prefix(next.size());
    }
    reader.finish();
    if (reader.state() != platform::HttpResponseReader::State::complete)
        return 0;
    if (reader.body().size() > limits.maxBodyBytes || reader.status() < 100 || reader.status() > 999)
        std::abort();

    OneReply http(platform::HttpResponse{reader.status(), reader.takeBody()});
    FixedRandom random;
    broker::BrokerClient client(http, random);
    Outcome outcome;
    [[maybe_unused]] QCoro::Task<> task = exchange(client, mutation, &outcome);
    if (!outcome.reply && !outcome.failed)
        std::abort(); // the exchange never suspends here: it must have ended
    if (!outcome.reply)
        return 0;
    if (!outcome.reply->is_object())
        std::abort();
    try {
        (void)broker::BrokerChallenge::fromJson(*outcome.reply);
    } catch (const broker::BrokerChallengeDecodingError&) {
    }
    const auto tenant = outcome.reply->find("tenant_id");
    if (tenant != outcome.reply->end() && tenant->is_string())
        (void)tenant->get<std::string>();
    return 0;
}
