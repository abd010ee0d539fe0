// Replies of a broker that wants to crash the client or make it hold more than it should, served
// over real TLS by the hostile broker to every endpoint: each must end in a failure that says what
// was wrong, with memory and time bounded. Run twice: in the store, and through kestrivane-auth
// open in a process of its own, whose peak memory and time are printed for the record.
#include "QtPrinters.h"
#include "broker/BrokerAuthenticationStore.h"
#include "broker/Fixtures.h"
#include "broker/HostileBroker.h"
#include "broker/RunStartedFlow.h"
#include "platform/crypto/Ed25519.h"
#include "platform/hardwarekeys/UnavailableHardwareKeyStore.h"
#include "platform/http/NetworkHttpClient.h"
#include "platform/keychain/memory/MemoryKeychain.h"
#include "platform/random/OpenSslRandom.h"
#include "platform/settings/MemorySettings.h"

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kestrivane;
using namespace std::chrono_literals;
using broker::BrokerAuthenticationStore;
using testsupport::HostileBroker;

namespace {

constexpr std::size_t megabyte = 1024 * 1024;
const std::string enrolPath = "/v1/authenticator/enrolments/complete";
const std::string challengesPath = "/v1/authenticator/challenges/";
const std::string identifiers = R"("tenant_id":"t1","device_id":"d1")";

enum class Endpoint { enrol, inspect, approve, deny };

std::string name(Endpoint endpoint) {
    switch (endpoint) {
    case Endpoint::enrol:
        return "Enrol";
    case Endpoint::inspect:
        return "Inspect";
    case Endpoint::approve:
        return "Approve";
    case Endpoint::deny:
        return "Deny";
    }
    return {};
}

std::string pathOf(Endpoint endpoint) {
    switch (endpoint) {
    case Endpoint::enrol:
        return enrolPath;
    case Endpoint::inspect:
        return challengesPath + "inspect";
    case Endpoint::approve:
        return challengesPath + "approve";
    case Endpoint::deny:
        return challengesPath + "deny";
    }
    return {};
}

const char* tooLarge = "The broker's reply is too large.";
const char* headTooLarge = "The broker's reply headers are too large.";
const char* tooDeep = "The broker's reply is nested more than 64 levels deep.";

// One hostile reply: how it is made, what the user is told.
struct HostileCase {
    const char* name;
    HostileBroker::Reply (*reply)();
    std::string message;
};

const HostileCase hostileCases[] = {
    // 100,000 levels in about 200 KB: the reply that used to overflow the stack.
    {"NestedDeep", [] { return HostileBroker::whole(200, testsupport::deeplyNested(identifiers, 100'000)); },
     tooDeep},
    // 200 MB announced: refused from the Content-Length, before the body.
    {"HugeWithLength",
     [] {
         return HostileBroker::endless("{" + identifiers + R"(,"junk":[)", "0,", 200 * megabyte,
                                       HostileBroker::Framing::length);
     },
     tooLarge},
    {"HugeChunked",
     [] {
         return HostileBroker::endless("{" + identifiers + R"(,"junk":[)", "0,", 200 * megabyte,
                                       HostileBroker::Framing::chunked);
     },
     tooLarge},
    {"HugeToClose",
     [] {
         return HostileBroker::endless("{" + identifiers + R"(,"junk":[)", "0,", 200 * megabyte,
                                       HostileBroker::Framing::toClose);
     },
     tooLarge},
    {"EndlessHeaderLine", [] { return HostileBroker::endlessHead("a", 2048 * megabyte); }, headTooLarge},
    {"EndlessHeaderLines", [] { return HostileBroker::endlessHead("X-Filler: a\r\n", 2048 * megabyte); },
     headTooLarge},
    // 200,000 distinct members, 2.6 MB: more than a reply may hold.
    {"ManyMembers", [] { return HostileBroker::whole(200, testsupport::manyMembers(identifiers, 200'000)); },
     tooLarge},
    // A refusal whose "error" text is 100 MB.
    {"HugeErrorText",
     [] {
         return HostileBroker::endless(R"({"error":")", "x", 100 * megabyte, HostileBroker::Framing::length);
     },
     tooLarge},
};

std::string challengeText() {
    return testsupport::challengeJson("ch-1", "DIGEST-1").dump();
}

// The store over the real HTTPS client; enrolHere() enrols it with a legacy key at the hostile
// broker's address.
class HostileFixture {
protected:
    HostileFixture() {
        http = std::make_unique<platform::NetworkHttpClient>(platform::HttpTrust{hostile.caFile().string()});
        store = std::make_unique<BrokerAuthenticationStore>(keychain, settings, hardware, *http, random);
    }

    void enrolHere() {
        settings.setString(broker::baseURLSetting, hostile.baseURL());
        settings.setString(broker::tenantIdSetting, "t1");
        settings.setString(broker::deviceIdSetting, "d1");
        settings.setString(broker::keyAlgorithmSetting, broker::ed25519Algorithm);
        store->keys().savePrivateKey(crypto::generateEd25519PrivateKey());
    }

    std::string signInLink() const {
        return "kestrivaneauth://workspace-login?server_url=" +
               testsupport::percentEncoded(hostile.baseURL()) + "&challenge=op-1";
    }
    std::string enrolmentLink() const {
        return "kestrivaneauth://device-enrolment?server_url=" +
               testsupport::percentEncoded(hostile.baseURL()) +
               "&token=tok&attestation_challenge=Y2hhbGxlbmdl";
    }

    void run(const std::function<void()>& start) {
        ASSERT_TRUE(broker::runStartedFlow(*store, start, 120s)) << "the flow did not end";
    }

    HostileBroker hostile;
    platform::MemoryKeychain keychain;
    platform::MemorySettings settings;
    platform::UnavailableHardwareKeyStore hardware;
    platform::OpenSslRandom random;
    std::unique_ptr<platform::NetworkHttpClient> http;
    std::unique_ptr<BrokerAuthenticationStore> store;
};

class HostileReplyTest : public HostileFixture,
                         public testing::TestWithParam<std::tuple<Endpoint, HostileCase>> {
protected:
    void SetUp() override {
        if (std::get<0>(GetParam()) != Endpoint::enrol)
            enrolHere();
    }
};

TEST_P(HostileReplyTest, EndsInAFailureThatSaysWhy) {
    const auto& [endpoint, hostileCase] = GetParam();
    hostile.serve(pathOf(endpoint), hostileCase.reply());
    const bool decision = endpoint == Endpoint::approve || endpoint == Endpoint::deny;
    if (decision) {
        hostile.serve(pathOf(Endpoint::inspect), HostileBroker::whole(200, challengeText()));
        run([&] { store->handle(signInLink()); });
        ASSERT_TRUE(store->challenge()) << store->error().value_or("").toStdString();
    }

    const auto before = settings.values();
    if (endpoint == Endpoint::enrol)
        run([&] { store->handle(enrolmentLink()); });
    else if (endpoint == Endpoint::inspect)
        run([&] { store->handle(signInLink()); });
    else
        run([&] { store->decide(endpoint == Endpoint::approve); });

    EXPECT_EQ(store->error(), QString::fromStdString(hostileCase.message));
    EXPECT_FALSE(store->busy());
    // Nothing of the reply was taken: no enrolment written, the challenge (if any) still on display.
    EXPECT_EQ(settings.values(), before);
    EXPECT_EQ(store->challenge().has_value(), decision);
    // The client stopped reading: the broker could not push the whole reply through.
    EXPECT_LT(hostile.bytesSent(), 64 * megabyte);
}

INSTANTIATE_TEST_SUITE_P(
    EveryEndpoint, HostileReplyTest,
    testing::Combine(testing::Values(Endpoint::enrol, Endpoint::inspect, Endpoint::approve, Endpoint::deny),
                     testing::ValuesIn(hostileCases)),
    [](const auto& row) { return name(std::get<0>(row.param)) + std::get<1>(row.param).name; });

class HostileTimingTest : public HostileReplyTest {};

// A body trickled a byte at a time never stops the idle time-out; the whole exchange still ends
// at its total time-out (shortened here from its 60 seconds).
TEST_P(HostileTimingTest, ATrickledReplyEndsAtTheTotalTimeOut) {
    const Endpoint endpoint = std::get<0>(GetParam());
    store->setRequestTimeouts(60s, 2s);
    hostile.serve(pathOf(endpoint),
                  HostileBroker::trickled(200, "{" + identifiers + "}" + std::string(1000, ' '), 20ms));
    if (endpoint == Endpoint::approve || endpoint == Endpoint::deny) {
        hostile.serve(pathOf(Endpoint::inspect), HostileBroker::whole(200, challengeText()));
        run([&] { store->handle(signInLink()); });
        ASSERT_TRUE(store->challenge()) << store->error().value_or("").toStdString();
        run([&] { store->decide(endpoint == Endpoint::approve); });
    } else {
        run([&] { store->handle(endpoint == Endpoint::enrol ? enrolmentLink() : signInLink()); });
    }
    EXPECT_EQ(store->error(), QString("The broker did not complete its reply within 2 seconds."));
}

INSTANTIATE_TEST_SUITE_P(EveryEndpoint, HostileTimingTest,
                         testing::Combine(testing::Values(Endpoint::enrol, Endpoint::inspect,
                                                          Endpoint::approve, Endpoint::deny),
                                          testing::Values(hostileCases[0])),
                         [](const auto& row) { return name(std::get<0>(row.param)); });

// What a reply within the limits may hold, however it is built: many members are read (and the
// unknown ones ignored), a member named twice is refused, 64 levels are read and 65 are not.
class HostileLimitsTest : public HostileFixture, public testing::Test {
protected:
    void SetUp() override { enrolHere(); }
};

TEST_F(HostileLimitsTest, RepliesWithinTheLimitsAreReadAndAmbiguousOnesRefused) {
    std::string wide = challengeText();
    wide.pop_back();
    wide = testsupport::manyMembers(wide.substr(1), 60'000); // about 700 KB
    hostile.serve(pathOf(Endpoint::inspect), HostileBroker::whole(200, wide));
    run([&] { store->handle(signInLink()); });
    ASSERT_TRUE(store->challenge()) << store->error().value_or("").toStdString();
    EXPECT_EQ(store->challenge()->id, "ch-1");

    struct Row {
        std::string body;
        std::optional<std::string> message; // none: read
    };
    std::string twice = challengeText();
    twice.insert(1, R"("display_digest":"OTHER",)");
    std::string subjectTwice = challengeText();
    subjectTwice.insert(1, R"("subject":{},)");
    const Row rows[] = {
        {twice, "The broker's reply names the member \"display_digest\" twice."},
        {subjectTwice, "The broker's reply names the member \"subject\" twice."},
        {testsupport::deeplyNested(identifiers, 63), std::nullopt},
        {testsupport::deeplyNested(identifiers, 64), tooDeep},
    };
    for (const Row& row : rows) {
        settings.remove(broker::tenantIdSetting);
        enrolHere();
        hostile.serve(enrolPath, HostileBroker::whole(200, row.body));
        run([&] { store->handle(enrolmentLink()); });
        if (row.message)
            EXPECT_EQ(store->error(), QString::fromStdString(*row.message)) << row.body.substr(0, 80);
        else
            EXPECT_FALSE(store->error()) << store->error()->toStdString();
    }
    // The review of a challenge with a digest named twice is refused, not approved.
    store->setChallenge(std::nullopt);
    hostile.serve(pathOf(Endpoint::inspect), HostileBroker::whole(200, twice));
    run([&] { store->handle(signInLink()); });
    EXPECT_FALSE(store->challenge());
    EXPECT_EQ(store->error(), QString("The broker's reply names the member \"display_digest\" twice."));
}

// kestrivane-auth open in its own process against the hostile broker: exit 1 with the message,
// and a peak memory that stays near that of an ordinary failed run. The numbers are printed.
class HostileCommandTest : public testing::Test {
protected:
    struct Run {
        int exitCode = -1;
        std::string err;
        long peakKilobytes = 0;
        double seconds = 0;
    };

    Run open(const std::string& link) {
        const std::string errFile = (home.path() / "stderr").string();
        const auto started = std::chrono::steady_clock::now();
        const pid_t child = ::fork();
        if (child == 0) {
            ::setenv("KESTRIVANE_HOME", home.path().c_str(), 1);
            ::setenv("KESTRIVANE_KEYCHAIN", "file", 1);
            ::setenv("KESTRIVANE_CA_FILE", hostile.caFile().c_str(), 1);
            ::unsetenv("KESTRIVANE_PKCS11_MODULE");
            const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int devNull = ::open("/dev/null", O_RDWR);
            ::dup2(devNull, STDIN_FILENO);
            ::dup2(devNull, STDOUT_FILENO);
            ::dup2(err, STDERR_FILENO);
            ::execl(KESTRIVANE_AUTH_PATH, KESTRIVANE_AUTH_PATH, "open", link.c_str(), "--approve", nullptr);
            ::_exit(127);
        }
        int status = 0;
        rusage usage{};
        ::wait4(child, &status, 0, &usage);
        Run run;
        run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.peakKilobytes = usage.ru_maxrss;
        FILE* file = std::fopen(errFile.c_str(), "r");
        char buffer[4096];
        std::size_t got = file ? std::fread(buffer, 1, sizeof buffer, file) : 0;
        if (file)
            std::fclose(file);
        run.err.assign(buffer, got);
        // Without a TPM (the test services offer none unless asked), the command first says that
        // the device key is the legacy one; that line is not the failure under test.
        if (run.err.rfind("No TPM: ", 0) == 0)
            run.err.erase(0, run.err.find('\n') + 1);
        return run;
    }

    std::string enrolmentLink() const {
        return "kestrivaneauth://device-enrolment?server_url=" +
               testsupport::percentEncoded(hostile.baseURL()) +
               "&token=tok&attestation_challenge=Y2hhbGxlbmdl";
    }
    std::string signInLink() const {
        return "kestrivaneauth://workspace-login?server_url=" +
               testsupport::percentEncoded(hostile.baseURL()) + "&challenge=op-1";
    }

    HostileBroker hostile;
    testsupport::TemporaryDirectory home;
};

TEST_F(HostileCommandTest, EachHostileReplyEndsTheCommandWithBoundedMemory) {
    // An ordinary failure first: the baseline of what the command needs.
    hostile.serve(enrolPath, HostileBroker::whole(403, R"({"error":"The enrolment token has expired."})"));
    const Run baseline = open(enrolmentLink());
    ASSERT_EQ(baseline.exitCode, 1);
    ASSERT_EQ(baseline.err, "The enrolment token has expired.\n");
    std::printf("baseline (an error reply): peak %.1f MiB, %.2f s\n",
                static_cast<double>(baseline.peakKilobytes) / 1024.0, baseline.seconds);

    const auto check = [&](const std::string& label, const std::string& link, const std::string& message) {
        const Run run = open(link);
        EXPECT_EQ(run.exitCode, 1) << label;
        EXPECT_EQ(run.err, message + "\n") << label;
        // A reply is held up to 1 MiB, and read within a few times that.
        EXPECT_LT(run.peakKilobytes, baseline.peakKilobytes + 32 * 1024) << label;
        std::printf("%s: exit %d, peak %.1f MiB, %.2f s\n", label.c_str(), run.exitCode,
                    static_cast<double>(run.peakKilobytes) / 1024.0, run.seconds);
    };
    for (const HostileCase& hostileCase : hostileCases) {
        hostile.serve(enrolPath, hostileCase.reply());
        check(std::string("enrol ") + hostileCase.name, enrolmentLink(), hostileCase.message);
    }

    // Enrolled at the hostile broker, which this time answers as a broker would.
    hostile.serve(enrolPath, HostileBroker::whole(200, "{" + identifiers + "}"));
    const Run enrolled = open(enrolmentLink());
    ASSERT_EQ(enrolled.exitCode, 0) << enrolled.err;
    for (const Endpoint endpoint : {Endpoint::inspect, Endpoint::approve}) {
        hostile.serve(pathOf(Endpoint::inspect), HostileBroker::whole(200, challengeText()));
        for (const HostileCase& hostileCase : hostileCases) {
            hostile.serve(pathOf(endpoint), hostileCase.reply());
            check(name(endpoint) + " " + hostileCase.name, signInLink(), hostileCase.message);
        }
    }
    std::fflush(stdout);
}

} // namespace
