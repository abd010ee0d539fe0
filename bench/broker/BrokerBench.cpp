// The review round trip (signed "inspect" sent until the challenge is published) against the test
// broker over TLS, next to a bare HTTPS POST of the same body by curl in the same run.
//
// curl runs two ways: one process that sends every POST over one kept-alive connection (the
// closest peer: our client keeps its connection too), and one process per POST (handshake and
// process start included). The ratios are printed at the end. The parts of the round trip (the
// bare client, the store's exchange, signing with each key, decoding) are timed alongside, to
// show where the time goes.

#include "broker/BrokerAuthenticationStore.h"
#include "broker/BrokerClient.h"
#include "broker/Fixtures.h"
#include "broker/TestBroker.h"
#include "device/EnrolledDevice.h"
#include "platform/http/NetworkHttpClient.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QProcess>
#include <QStringList>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

using namespace kestrivane;
using broker::BrokerAuthenticationStore;
using broker::Json;
using testsupport::TestBroker;

namespace {

// Every device of the run enrols under an identifier of its own, so that a later one does not
// replace the key an earlier one's recorded body was signed with.
std::string nextDeviceId() {
    static int count = 0;
    char id[48];
    std::snprintf(id, sizeof id, "ios-3f2504e0-4f89-11d3-9a0c-%012d", ++count);
    return id;
}

Json challengeJson() {
    return testsupport::challengeJson("ch-bench", "DIGEST", {"mail.read", "files.write"});
}

// An enrolled device wired to real backends and the test broker, under an identifier of its own.
struct Device : testsupport::EnrolledDevice {
    explicit Device(TestBroker& broker, bool hardwareKey)
        : EnrolledDevice(broker, hardwareKey, nextDeviceId(), "kestrivane-bench") {}
};

TestBroker& sharedBroker() {
    static TestBroker broker;
    static const bool ready = [] {
        broker.addChallenge("op-bench", challengeJson());
        // curl posts one recorded body over and over: with replays accepted it gets the very
        // answer the review gets, after the same checks and signature verification.
        broker.setRefuseReplayedNonces(false);
        return true;
    }();
    (void)ready;
    return broker;
}

// One review: the flow signs, posts, decodes and publishes; the challenge must be on display.
void reviewOnce(BrokerAuthenticationStore& store, const std::string& base) {
    store.setChallenge(std::nullopt);
    QCoro::waitFor(store.inspect(base, "op-bench"));
    if (!store.challenge())
        throw std::runtime_error("review failed: " + store.error().value_or("").toStdString());
}

void BM_ReviewRoundTrip(benchmark::State& state) {
    TestBroker& broker = sharedBroker();
    Device device(broker, state.range(0) == 1);
    reviewOnce(*device.store, broker.baseURL()); // connection and key session warmed up
    for (auto _ : state)
        reviewOnce(*device.store, broker.baseURL());
    state.SetLabel(state.range(0) == 1 ? "SoftHSM2 P-256 key" : "legacy Ed25519 key");
}
BENCHMARK(BM_ReviewRoundTrip)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The parts of a review that are not the exchange: signing the message with each kind of key,
// and decoding the reply.
void BM_SignMessage(benchmark::State& state) {
    TestBroker& broker = sharedBroker();
    Device device(broker, state.range(0) == 1);
    const std::string message = "inspect|op-bench||1767225600|AAECAwQFBgcICQoLDA0ODxAREhMUFRYX";
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(message.data()), message.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(device.store->sign(bytes));
    state.SetLabel(state.range(0) == 1 ? "SoftHSM2 P-256 key" : "legacy Ed25519 key");
}
BENCHMARK(BM_SignMessage)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_DecodeChallenge(benchmark::State& state) {
    const std::string text = challengeJson().dump();
    for (auto _ : state)
        benchmark::DoNotOptimize(broker::BrokerChallenge::fromJson(Json::parse(text)));
}
BENCHMARK(BM_DecodeChallenge)->Unit(benchmark::kMicrosecond);

// Reading a reply of N distinct members: the time per member stays flat as N grows (a reader that
// looked each member up by walking the object would grow with N), next to nlohmann's own
// order-keeping reader, which does walk it. The largest N (about 720 KB) is near what the 1 MiB
// a reply may hold has room for.
std::string replyWithMembers(std::int64_t count) {
    std::string text = "{";
    for (std::int64_t i = 0; i < count; ++i)
        text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
    return text + "}";
}

void BM_ParseReplyMembers(benchmark::State& state) {
    const std::string text = replyWithMembers(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(broker::parseReply(text));
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseReplyMembers)
    ->RangeMultiplier(4)
    ->Range(1 << 8, 1 << 16)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

void BM_OrderedJsonMembers(benchmark::State& state) {
    const std::string text = replyWithMembers(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(Json::parse(text));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_OrderedJsonMembers)
    ->RangeMultiplier(4)
    ->Range(1 << 8, 1 << 14)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// The body the last review sent, as curl will post it.
struct CurlRequest {
    std::string url;
    std::string bodyFile;
};

CurlRequest recordedInspect(TestBroker& broker) {
    static const CurlRequest request = [&broker] {
        Device device(broker, false);
        broker.clearRequests();
        reviewOnce(*device.store, broker.baseURL());
        const auto sent = broker.requests().at(0);
        const std::string file =
            (std::filesystem::temp_directory_path() / "kestrivane-bench-body.json").string();
        std::ofstream(file, std::ios::binary) << sent.body;
        return CurlRequest{broker.baseURL() + sent.path, file};
    }();
    return request;
}

QStringList curlArguments(TestBroker& broker, const CurlRequest& request, int count) {
    QStringList arguments;
    for (int i = 0; i < count; ++i) {
        // "--next" resets every option, the CA file included: each POST names them all.
        if (i > 0)
            arguments << "--next";
        arguments << "--silent"
                  << "--show-error"
                  << "--fail"
                  << "--cacert" << QString::fromStdString(broker.caFile().string()) << "--output"
                  << "/dev/null"
                  << "--request"
                  << "POST"
                  << "--header"
                  << "Content-Type: application/json"
                  << "--header"
                  << "Kestrivane-Auth-Contract: auth.one-click.v1"
                  << "--data-binary" << QString::fromStdString("@" + request.bodyFile)
                  << QString::fromStdString(request.url);
    }
    return arguments;
}

// Runs curl; "--fail" makes any answer but the challenge a failure of the run.
double runCurl(const QStringList& arguments) {
    QProcess curl;
    const auto start = std::chrono::steady_clock::now();
    curl.start("curl", arguments);
    if (!curl.waitForFinished(120000) || curl.exitStatus() != QProcess::NormalExit)
        throw std::runtime_error("curl did not finish");
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (curl.exitCode() != 0)
        throw std::runtime_error("curl failed: " + curl.readAllStandardError().toStdString());
    return std::chrono::duration<double>(elapsed).count();
}

void BM_CurlPostKeptAlive(benchmark::State& state) {
    TestBroker& broker = sharedBroker();
    const CurlRequest request = recordedInspect(broker);
    const int batch = 200;
    const QStringList arguments = curlArguments(broker, request, batch);
    for (auto _ : state)
        state.SetIterationTime(runCurl(arguments) / batch);
    state.SetLabel("one curl process, 200 POSTs on one connection, time per POST");
}
BENCHMARK(BM_CurlPostKeptAlive)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(10);

void BM_CurlPostOneProcessEach(benchmark::State& state) {
    TestBroker& broker = sharedBroker();
    const CurlRequest request = recordedInspect(broker);
    const QStringList arguments = curlArguments(broker, request, 1);
    for (auto _ : state)
        state.SetIterationTime(runCurl(arguments));
    state.SetLabel("one curl process per POST");
}
BENCHMARK(BM_CurlPostOneProcessEach)->Unit(benchmark::kMicrosecond)->UseManualTime();

// The HTTPS client alone, posting the recorded body: where the round trip's time goes.
void BM_HttpsPostOnly(benchmark::State& state) {
    TestBroker& broker = sharedBroker();
    const CurlRequest request = recordedInspect(broker);
    std::ifstream file(request.bodyFile, std::ios::binary);
    const std::string body((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    platform::NetworkHttpClient http(platform::HttpTrust{broker.caFile().string()});
    const std::vector<platform::HttpHeader> headers{{"Content-Type", "application/json"},
                                                    {"Kestrivane-Auth-Contract", "auth.one-click.v1"}};
    QCoro::waitFor(http.post(request.url, headers, body,
                             platform::HttpTimeouts{std::chrono::seconds(60), std::chrono::seconds(60)}));
    for (auto _ : state)
        QCoro::waitFor(http.post(request.url, headers, body,
                                 platform::HttpTimeouts{std::chrono::seconds(60), std::chrono::seconds(60)}));
    state.SetLabel("NetworkHttpClient::post of the same body, no signing or decoding");
}
BENCHMARK(BM_HttpsPostOnly)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The exchange of the store without signing: the recorded body through request().
void BM_ExchangeOnly(benchmark::State& state) {
    TestBroker& broker = sharedBroker();
    const CurlRequest request = recordedInspect(broker);
    std::ifstream file(request.bodyFile, std::ios::binary);
    const Json body = Json::parse(file);
    Device device(broker, false);
    const auto base = *broker::safeBaseURL(broker.baseURL());
    QCoro::waitFor(device.store->request(base, "/v1/authenticator/challenges/inspect", body, false));
    for (auto _ : state)
        QCoro::waitFor(device.store->request(base, "/v1/authenticator/challenges/inspect", body, false));
    state.SetLabel("the store's request() with the recorded body: headers, JSON both ways");
}
BENCHMARK(BM_ExchangeOnly)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Prints what the console reporter prints, and keeps each run's real time for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // With repetitions, the median stands for the benchmark; without, its one run.
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (median || (run.run_type == Run::RT_Iteration && !medians.count(run.run_name.str())))
                microseconds[run.run_name.str()] = run.GetAdjustedRealTime();
            if (median)
                medians.insert(run.run_name.str());
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> microseconds;
    std::set<std::string> medians;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto& t = reporter.microseconds;
    const auto ratio = [&](const std::string& ours, const std::string& peer) {
        if (t.count(ours) && t.count(peer) && t.at(peer) > 0)
            std::printf("%-40s / %-32s = %.2fx\n", ours.c_str(), peer.c_str(), t.at(ours) / t.at(peer));
    };
    for (const char* ours : {"BM_ReviewRoundTrip/0/real_time", "BM_ReviewRoundTrip/1/real_time"}) {
        ratio(ours, "BM_CurlPostKeptAlive/iterations:10/manual_time");
        ratio(ours, "BM_CurlPostOneProcessEach/manual_time");
    }
    benchmark::Shutdown();
    return 0;
}
