#include "broker/HostileBroker.h"
#include "broker/TestBroker.h"
#include "broker/TestCertificates.h"
#include "platform/http/NetworkHttpClient.h"
#include "tasks/RunTask.h"

#include <QCoroTask>
#include <gtest/gtest.h>
#include <memory>
#include <set>

using namespace kestrivane;
using namespace std::chrono_literals;
using platform::HttpHeader;
using platform::HttpTransportError;
using platform::HttpTrust;
using platform::NetworkHttpClient;
using testsupport::TestBroker;

namespace {

// A route that is not signed, for the transport itself.
class HttpsClientTest : public testing::Test {
protected:
    void SetUp() override {
        broker.route("/echo", false, [](const testsupport::RecordedRequest& request, TestBroker&) {
            return TestBroker::Answer{200, request.body};
        });
    }

    platform::HttpResponse post(NetworkHttpClient& client, const std::string& url,
                                std::chrono::milliseconds idle = 60s) {
        std::vector<HttpHeader> headers{{"Content-Type", "application/json"},
                                        {"Kestrivane-Auth-Contract", "auth.one-click.v1"}};
        return testsupport::runTask(client.post(url, headers, R"({"ping":1})", {idle, 60s}));
    }

    TestBroker broker;
};

TEST_F(HttpsClientTest, TalksToABrokerWhoseCaIsConfigured) {
    NetworkHttpClient client(HttpTrust{broker.caFile().string()});
    const auto response = post(client, broker.baseURL() + "/echo");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, R"({"ping":1})");
    // The certificate also names localhost.
    const auto byName = post(client, "https://localhost:" + std::to_string(broker.port()) + "/echo");
    EXPECT_EQ(byName.status, 200);

    const auto requests = broker.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("Kestrivane-Auth-Contract"), "auth.one-click.v1");
    EXPECT_TRUE(requests[0].rejection.empty()) << requests[0].rejection;
}

TEST_F(HttpsClientTest, SendsExactlyItsHeadersAndKeepsNoCookie) {
    NetworkHttpClient client(HttpTrust{broker.caFile().string()});
    TestBroker::Answer withCookie{200, "{}"};
    withCookie.headers = {{"Set-Cookie", "session=abc; Path=/; Secure"}};
    broker.replyNext(withCookie);
    post(client, broker.baseURL() + "/echo");
    post(client, broker.baseURL() + "/echo");
    const auto requests = broker.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_FALSE(request.header("Cookie"));
        EXPECT_FALSE(request.header("Authorization"));
        EXPECT_FALSE(request.header("Idempotency-Key"));
        EXPECT_EQ(request.headerValues("Kestrivane-Auth-Contract").size(), 1u);
    }
}

// The contract's headers and what HTTP itself needs, nothing else: no compression, language or
// user agent of the client's own.
TEST_F(HttpsClientTest, SendsOnlyTheCallersHeadersAndThoseHttpNeeds) {
    NetworkHttpClient client(HttpTrust{broker.caFile().string()});
    post(client, broker.baseURL() + "/echo");
    const auto requests = broker.requests();
    ASSERT_EQ(requests.size(), 1u);
    std::set<std::string> names;
    for (const auto& [name, value] : requests[0].headers) {
        // The test broker's own notes of the connection, not headers that were sent.
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT")
            continue;
        names.insert(name);
    }
    EXPECT_EQ(names,
              (std::set<std::string>{"Content-Length", "Content-Type", "Host", "Kestrivane-Auth-Contract"}));
    EXPECT_EQ(requests[0].header("Host"), "127.0.0.1:" + std::to_string(broker.port()));
    EXPECT_EQ(requests[0].header("Content-Length"), "10");
}

// A kept connection that the broker closed while it waited: the request goes once more over a new
// one, and arrives once.
TEST_F(HttpsClientTest, AKeptConnectionTheBrokerClosedIsReplacedOnce) {
    testsupport::HostileBroker closing; // closes every connection after its reply
    closing.serve("/echo", [](const testsupport::HostileBroker::Send& send) {
        send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"); // says nothing of closing
    });
    NetworkHttpClient client(HttpTrust{closing.caFile().string()});
    for (int i = 0; i < 3; ++i) {
        const auto response = post(client, closing.baseURL() + "/echo");
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, "{}");
    }
    EXPECT_EQ(closing.requestedPaths().size(), 3u);
}

TEST_F(HttpsClientTest, ErrorStatusesComeBackWithTheirBodies) {
    NetworkHttpClient client(HttpTrust{broker.caFile().string()});
    for (const int status : {300, 400, 404, 409, 500, 503}) {
        broker.replyNextWithError(status, {{"error", "status " + std::to_string(status)}});
        const auto response = post(client, broker.baseURL() + "/echo");
        EXPECT_EQ(response.status, status);
        EXPECT_EQ(response.body, R"({"error":"status )" + std::to_string(status) + R"("})");
    }
    broker.replyNextEmpty204();
    const auto empty = post(client, broker.baseURL() + "/echo");
    EXPECT_EQ(empty.status, 204);
    EXPECT_EQ(empty.body, "");
}

TEST_F(HttpsClientTest, RefusesACertificateFromAnotherCa) {
    testsupport::TemporaryDirectory directory;
    const auto other = testsupport::TestCertificates::create(directory.path(), "other");
    // Each trust configuration gets its own client, hence its own connection pool.
    NetworkHttpClient client(HttpTrust{other.caCertificateFile.string()});
    try {
        post(client, broker.baseURL() + "/echo");
        FAIL() << "the connection was accepted";
    } catch (const HttpTransportError& error) {
        EXPECT_EQ(error.domain(), "KestrivaneHttp");
        EXPECT_FALSE(error.description().empty());
    }
    EXPECT_TRUE(broker.requests().empty()); // nothing reached the broker
}

TEST_F(HttpsClientTest, RefusesAPrivateCaThatIsNotConfigured) {
    NetworkHttpClient client; // the system's CA certificates only
    EXPECT_THROW(post(client, broker.baseURL() + "/echo"), HttpTransportError);
    EXPECT_TRUE(broker.requests().empty());
}

TEST_F(HttpsClientTest, TrustIsReadFromTheEnvironment) {
    ::setenv("KESTRIVANE_CA_FILE", broker.caFile().c_str(), 1);
    const HttpTrust configured = HttpTrust::fromEnvironment();
    ::unsetenv("KESTRIVANE_CA_FILE");
    EXPECT_EQ(configured.extraCaFile, broker.caFile().string());
    EXPECT_EQ(HttpTrust::fromEnvironment().extraCaFile, "");

    NetworkHttpClient client(configured);
    EXPECT_EQ(post(client, broker.baseURL() + "/echo").status, 200);
}

TEST_F(HttpsClientTest, ACaFileThatCannotBeUsedIsAnError) {
    testsupport::TemporaryDirectory directory;
    const auto notPem = directory.path() / "not.pem";
    FILE* file = std::fopen(notPem.c_str(), "w");
    std::fputs("not a certificate\n", file);
    std::fclose(file);
    for (const auto& path : {notPem, directory.path() / "missing.pem"}) {
        try {
            NetworkHttpClient client(HttpTrust{path.string()});
            ADD_FAILURE() << "accepted " << path;
        } catch (const platform::HttpTrustError& error) {
            EXPECT_NE(error.description().find("KESTRIVANE_CA_FILE"), std::string::npos);
        }
    }
}

TEST_F(HttpsClientTest, AStalledExchangeEndsAtTheIdleTimeOut) {
    NetworkHttpClient client(HttpTrust{broker.caFile().string()});
    broker.holdNext();
    try {
        post(client, broker.baseURL() + "/echo", 300ms);
        FAIL() << "answered";
    } catch (const HttpTransportError& error) {
        EXPECT_EQ(error.description(), "The request timed out.");
    }
    broker.releaseHeld();
    // The client is still usable afterwards.
    EXPECT_EQ(post(client, broker.baseURL() + "/echo").status, 200);
}

TEST_F(HttpsClientTest, ARefusedConnectionIsATransportError) {
    NetworkHttpClient client(HttpTrust{broker.caFile().string()});
    // Port 1 on loopback: nothing listens there.
    EXPECT_THROW(post(client, "https://127.0.0.1:1/echo"), HttpTransportError);
}

} // namespace
