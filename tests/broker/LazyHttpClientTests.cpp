#include "broker/TestBroker.h"
#include "platform/http/LazyHttpClient.h"
#include "platform/http/NetworkHttpClient.h"
#include "tasks/RunTask.h"

#include <gtest/gtest.h>
#include <memory>

using namespace kestrivane;
using namespace std::chrono_literals;
using platform::HttpTrust;
using platform::HttpTrustError;
using platform::LazyHttpClient;
using platform::NetworkHttpClient;
using testsupport::TestBroker;

namespace {

// The client is made by the first request, once, and the requests go through it over real TLS.
TEST(LazyHttpClient, MakesTheClientOnTheFirstRequestOnly) {
    TestBroker broker;
    broker.route("/echo", false, [](const testsupport::RecordedRequest& request, TestBroker&) {
        return TestBroker::Answer{200, request.body};
    });
    int made = 0;
    LazyHttpClient client([&] {
        ++made;
        return std::make_unique<NetworkHttpClient>(HttpTrust{broker.caFile().string()});
    });
    EXPECT_EQ(made, 0);
    EXPECT_FALSE(client.made());
    const std::vector<platform::HttpHeader> headers{{"Content-Type", "application/json"},
                                                    {"Kestrivane-Auth-Contract", "auth.one-click.v1"}};
    for (const std::string body : {R"({"n":1})", R"({"n":2})"}) {
        const auto response = testsupport::runTask(client.post(broker.baseURL() + "/echo", headers, body, {60s, 60s}));
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, body);
    }
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(client.made());
    EXPECT_EQ(broker.requests().size(), 2u);
}

// A trust that cannot be used is refused by the first request, and nothing is sent.
TEST(LazyHttpClient, AnUnusableTrustFailsTheFirstRequest) {
    TestBroker broker;
    LazyHttpClient client([] { return std::make_unique<NetworkHttpClient>(HttpTrust{"/nonexistent/ca.pem"}); });
    EXPECT_THROW(testsupport::runTask(client.post(broker.baseURL() + "/echo", {}, "{}", {60s, 60s})), HttpTrustError);
    EXPECT_FALSE(client.made());
    EXPECT_TRUE(broker.requests().empty());
}

} // namespace
