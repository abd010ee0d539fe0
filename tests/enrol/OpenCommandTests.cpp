/*
 * Runs the kestrivane-auth program as a child process against a test broker, and judges it by its
 * exit code, its printed text and what the broker recorded. The fixture builds the child's
 * environment in SetUp, and open() and run() start one process per command, so what one command
 * leaves for the next has to lie outside the process, as in the fresh home directory. A sign-in
 * needs an enrolment first, which is why most tests begin with enrol(). Each test runs once per
 * key kind, and differences in the key notices are filtered out so that the same expectations hold
 * for all four.
 */
#include "broker/EnrolmentEndpoint.h"
#include "broker/Fixtures.h"
#include "broker/TestBroker.h"
#include "broker/TestCertificates.h"
#include "softhsm/SoftHsmToken.h"
#include "tpm/TestTpm.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QSysInfo>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kestrivane;
using testsupport::challengeJson;
using testsupport::EnrolmentEndpoint;
using testsupport::Json;
using testsupport::percentEncoded;
using testsupport::TestBroker;

namespace {

// softHsm: KESTRIVANE_PKCS11_* name a SoftHSM2 token; tpm: nothing is configured and the TPM
// answers (the software TPM), so the device key goes into our own token; refusingTpm: a TPM
// device that opens but refuses (tpm2-pkcs11 cannot start on it), so the legacy key is used;
// legacy: nothing is configured and no TPM answers.
enum class KeyKind { softHsm, tpm, refusingTpm, legacy };

// The two kinds differ in the notice they print, but both end with an Ed25519 key in the keychain,
// so expectations about the key itself ask this function and not the kind.
bool legacyKey(KeyKind kind) {
    return kind == KeyKind::legacy || kind == KeyKind::refusingTpm;
}

struct CommandRun {
    // Stays -1 for a process that crashed, which matches none of the codes the tests expect (0, 1
    // and 2).
    int exitCode = -1;
    std::string out;
    std::string err;
};

// kestrivane-auth as a user runs it: its own process, with its state in a fresh directory, the
// file keychain, the test broker's CA, and the SoftHSM2 token when the test has one.
class OpenCommandTest : public testing::TestWithParam<KeyKind> {
protected:
    void SetUp() override {
        if (GetParam() == KeyKind::softHsm)
            token = std::make_unique<testsupport::SoftHsmToken>();
        // This is a snapshot: variables set in the test process later do not reach the child.
        // Nothing below inserts the KESTRIVANE_PKCS11_* variables, so for softHsm they must be in
        // place by now, and the token is therefore made first.
        environment = QProcessEnvironment::systemEnvironment();
        if (GetParam() != KeyKind::softHsm)
            environment.remove("KESTRIVANE_PKCS11_MODULE");
        if (GetParam() == KeyKind::tpm) {
            const testsupport::TestTpm tpm;
            environment.insert("TPM2_PKCS11_TCTI", QString::fromStdString(tpm.tcti()));
            // Under the test's own home, so that each test starts with an empty store and the
            // user's real one is left alone.
            environment.insert("TPM2_PKCS11_STORE", QString::fromStdString((home.path() / "tpm2-pkcs11").string()));
        }
        // /dev/null can be opened like a device, but reading it gives end of file at once, so no
        // TPM response ever arrives. The legacy kind leaves this variable as it was inherited.
        if (GetParam() == KeyKind::refusingTpm)
            environment.insert("TPM2_PKCS11_TCTI", "device:/dev/null");
        environment.insert("KESTRIVANE_HOME", QString::fromStdString(home.path().string()));
        environment.insert("KESTRIVANE_KEYCHAIN", "file");
        environment.insert("KESTRIVANE_CA_FILE", QString::fromStdString(broker.caFile().string()));
    }

    CommandRun open(const std::vector<std::string>& arguments, const std::string& input = {}) {
        std::vector<std::string> command{"open"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return run(command, input);
    }

    // The lines that say which device key is used and why (without a TPM, or with one that
    // refuses), and tpm2-pkcs11's own "ERROR:" lines, are kept apart in `notices`, so that the
    // rest reads the same for every key.
    CommandRun run(const std::vector<std::string>& arguments, const std::string& input = {}) {
        // While this function waits, the calling thread runs no event loop, so the broker has to
        // answer the child's requests without this thread's help.
        QStringList list;
        for (const auto& argument : arguments)
            list << QString::fromStdString(argument);
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(KESTRIVANE_AUTH_PATH, list);
        // EXPECT and not ASSERT, because the ASSERT macros return without a value and so cannot be
        // used in a function that returns a result.
        EXPECT_TRUE(process.waitForStarted());
        process.write(QByteArray::fromStdString(input));
        // The channel closes after the pending input is written. The child then meets end of file,
        // so a link without a final line break still ends somewhere.
        process.closeWriteChannel(); // standard input is not a terminal
        // A bound, not a measurement: a command that never ends fails instead of hanging.
        EXPECT_TRUE(process.waitForFinished(120'000));
        CommandRun ran{process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                       process.readAllStandardOutput().toStdString(), process.readAllStandardError().toStdString()};
        // Standard error is rebuilt line by line, and every kept line gets a line break, even a
        // last one that had none. With no kept lines it is an empty string.
        std::istringstream lines(ran.err);
        std::string rest;
        for (std::string line; std::getline(lines, line);) {
            // rfind(text, 0) == 0 is true only when the line starts with the text. Notices pile up
            // over all the runs of one test, so their number also shows whether a later command
            // printed another.
            if (line.rfind("No TPM: ", 0) == 0 || line.rfind("The TPM did not make the device key: ", 0) == 0)
                notices.push_back(line);
            else if (GetParam() != KeyKind::refusingTpm || line.rfind("ERROR:", 0) != 0)
                rest += line + "\n";
        }
        ran.err = rest;
        return ran;
    }

    // The address is encoded because its colon and slashes would otherwise stand raw inside a
    // query value. The token text is inserted as it is, so it must need no encoding, as with
    // "tok-1".
    std::string enrolmentLink(const std::string& tokenText) const {
        return "kestrivaneauth://device-enrolment?server_url=" + percentEncoded(broker.baseURL()) +
               "&token=" + tokenText + "&attestation_challenge=Y2hhbGxlbmdl";
    }
    // The same opaque text is the key under which a test registers the challenge with
    // addChallenge() and later looks up the result with decisionFor().
    std::string signInLink(const std::string& opaque) const {
        return "kestrivaneauth://workspace-login?server_url=" + percentEncoded(broker.baseURL()) +
               "&challenge=" + opaque;
    }

    // The token has to be issued before the command runs, since an unknown one is refused. A
    // failed ASSERT here ends this helper but not the test that called it.
    void enrol() {
        endpoint.issueToken("tok-1");
        const CommandRun run = open({enrolmentLink("tok-1")});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, "This device is enrolled for signed Kestrivane approvals.\n");
    }

    std::unique_ptr<testsupport::SoftHsmToken> token;
    std::vector<std::string> notices; // lines telling which device key is used, and why
    TestBroker broker;
    // Declared after broker because it is built from it. Members are destroyed in reverse order,
    // so the endpoint also goes before the broker it refers to.
    EnrolmentEndpoint endpoint{broker};
    testsupport::TemporaryDirectory home;
    QProcessEnvironment environment;
};

// Stops after "Expires: ", so tests compare it with the start of the output and leave the expiry
// value open.
const std::string review = "Company: acme\n"
                           "Account: alice\n"
                           "Workspace: Finance\n"
                           "Client: Firefox on Linux\n"
                           "Origin: https://portal.example\n"
                           "Expires: ";

TEST_P(OpenCommandTest, EnrolsThenApprovesAndDeniesEachFromOneProcess) {
    enrol();
    // ASSERT, because the next line reads element 0, which must exist.
    ASSERT_EQ(endpoint.accepted().size(), 1u);
    const Json body = endpoint.accepted()[0].body;
    EXPECT_EQ(body["key_algorithm"], legacyKey(GetParam()) ? "ed25519" : "ecdsa_p256_sha256");
    // Without a usable TPM the enrolment said why it used the legacy key, in one line.
    if (legacyKey(GetParam())) {
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_NE(notices[0].find(GetParam() == KeyKind::legacy
                                      ? "No TPM: the TPM of TPM2_PKCS11_TCTI does not answer ("
                                      : "The TPM did not make the device key: "),
                  std::string::npos)
            << notices[0];
        EXPECT_NE(notices[0].find("legacy Ed25519 key in the keychain"), std::string::npos) << notices[0];
    } else {
        EXPECT_TRUE(notices.empty());
    }
    const CommandRun status = run({"status", "--json"});
    ASSERT_EQ(status.exitCode, 0) << status.err;
    const Json state = Json::parse(status.out);
    EXPECT_EQ(state["enrolled"], true);
    EXPECT_EQ(state["key_store"], GetParam() == KeyKind::softHsm ? "pkcs11" : GetParam() == KeyKind::tpm ? "tpm" : "keychain");
    // A second notice from the status command would make this 2, as the one from the enrolment is
    // still in the list.
    if (GetParam() == KeyKind::refusingTpm) { // the TPM is not asked again once the legacy key is enrolled
        EXPECT_EQ(notices.size(), 1u);
    }
    if (GetParam() == KeyKind::tpm) { // the enrolment made our token in the user's store
        EXPECT_TRUE(std::filesystem::exists(home.path() / "tpm2-pkcs11" / "tpm2_pkcs11.sqlite3"));
    }
    EXPECT_EQ(body["platform"], "linux");
    EXPECT_EQ(body["device_name"], QSysInfo::machineHostName().toStdString());
    EXPECT_EQ(body["security_posture"]["os_version"], QSysInfo::prettyProductName().toStdString());
    EXPECT_EQ(body["security_posture"]["app_version"], KESTRIVANE_PROJECT_VERSION);
    EXPECT_FALSE(body.contains("attestation_object")); // Linux has no attestation service
    EXPECT_TRUE(std::filesystem::exists(home.path() / "settings.ini"));

    broker.addChallenge("op-approve", challengeJson("ch-1", "DIGEST-APPROVE"));
    CommandRun run = open({signInLink("op-approve"), "--approve"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out.rfind(review, 0), 0u) << run.out;
    EXPECT_NE(run.out.find("\nDIGEST-APPROVE\nSign-in approved.\n"), std::string::npos) << run.out;
    EXPECT_EQ(broker.decisionFor("op-approve"), "approve");

    broker.addChallenge("op-deny", challengeJson("ch-2", "DIGEST-DENY"));
    run = open({signInLink("op-deny"), "--deny"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("\nDIGEST-DENY\nSign-in denied.\n"), std::string::npos) << run.out;
    EXPECT_EQ(broker.decisionFor("op-deny"), "deny");

    // Without a terminal and without a flag, it reviews and decides nothing.
    broker.addChallenge("op-ask", challengeJson("ch-3", "DIGEST-ASK"));
    // The review is still printed in full; only the decision is missing, and that counts as a
    // failure with exit code 1.
    run = open({signInLink("op-ask")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out.rfind(review, 0), 0u) << run.out;
    EXPECT_NE(run.err.find("No decision was made"), std::string::npos) << run.err;
    EXPECT_EQ(broker.decisionFor("op-ask"), std::nullopt);

    // Placed last so that it covers the requests of all the commands above, not just the final
    // one.
    for (const auto& request : broker.requests())
        EXPECT_EQ(request.rejection, "") << request.path;
}

TEST_P(OpenCommandTest, FailuresPrintTheStoresErrorAndExitWithOne) {
    struct Row {
        std::string link;
        std::string message;
    };
    // Nothing is enrolled in this test. The valid sign-in link therefore has no broker to match,
    // and calling enrol() first would change that row. The row with two "challenge" values shows
    // that a repeated parameter counts as incomplete, and the http row is otherwise complete, so
    // only its scheme can be refused.
    const std::vector<Row> rows = {
        {"otpauth://totp/A?secret=JBSWY3DP", "This is not a Kestrivane Authenticator link."},
        {"kestrivaneauth://approve", "This Kestrivane link type is not supported."},
        {"kestrivaneauth://device-enrolment?token=t", "The device enrolment link is incomplete."},
        {"kestrivaneauth://workspace-login?server_url=x&challenge=a&challenge=b", "The sign-in link is incomplete."},
        {"kestrivaneauth://device-enrolment?server_url=http%3A%2F%2Fb&token=t&attestation_challenge=c",
         "A valid HTTPS Kestrivane Broker address is required."},
        {signInLink("op"), "The QR code does not match the enrolled Kestrivane Broker."},
        {enrolmentLink("never-issued"), "The enrolment token is not valid."},
    };
    for (const Row& row : rows) {
        const CommandRun run = open({row.link});
        EXPECT_EQ(run.exitCode, 1) << row.link;
        EXPECT_EQ(run.err, row.message + "\n") << row.link;
        EXPECT_EQ(run.out, "") << row.link;
    }
    // Without a link this is wrong usage, reported as 2 to keep it apart from a link that failed,
    // which gives 1.
    const CommandRun usage = open({"--approve"});
    EXPECT_EQ(usage.exitCode, 2);
}

TEST_P(OpenCommandTest, BrokerTextCannotRewriteTheReviewOnTheTerminal) {
    enrol();
    Json challenge = challengeJson("ch-1", "D\x1b]0;title\x07");
    // Printed raw, the carriage return and ESC [2K would blank the Client line and let the rest
    // pass for the Origin line. The bytes c2 9b are UTF-8 for U+009B, the single-character form of
    // ESC [.
    challenge["context"]["client_device"] = "Firefox\r\x1b[2KOrigin: https://evil.example\n\xc2\x9b";
    broker.addChallenge("op-1", challenge);
    const CommandRun run = open({signInLink("op-1"), "--deny"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("Client: Firefox\\x0d\\x1b[2KOrigin: https://evil.example\\x0a\\u009b\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\nD\\x1b]0;title\\x07\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(broker.decisionFor("op-1"), "deny"); // the digest sent back is the broker's own text
}

TEST_P(OpenCommandTest, ABrokerRefusalOfTheDecisionIsTheFailure) {
    enrol();
    broker.addChallenge("op-1", challengeJson("ch-1", "D"));
    // The inspection goes through; the approval is refused.
    broker.replyNext(TestBroker::Answer{200, challengeJson("ch-1", "D").dump()});
    // The queued answers are spent in the order of the requests. With the error first, the
    // inspection would fail and no decision would be tried.
    broker.replyNextWithError(409, {{"error", "This sign-in has expired."}});
    const CommandRun run = open({signInLink("op-1"), "--approve"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "This sign-in has expired.\n");
    EXPECT_EQ(broker.decisionFor("op-1"), std::nullopt);
}

// On a terminal it asks; "y" or "yes" approves, anything else denies.
TEST_P(OpenCommandTest, OnATerminalItAsks) {
    enrol();
    struct Row {
        std::string answer;
        std::string decision;
    };
    const std::vector<Row> rows = {{"y", "approve"}, {"yes", "approve"}, {"no", "deny"}, {"", "deny"}};
    // One enrolment serves all four rows, and each row has its own opaque text, such as
    // "op-tty-0", so that one row's decision cannot be taken for another's.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string opaque = "op-tty-" + std::to_string(i);
        broker.addChallenge(opaque, challengeJson("ch-" + opaque, "D"));

        // argv and envp only point into owned and envOwned, so these must outlive the execve call
        // and stay unchanged. Everything is prepared before the fork, so the child allocates no
        // memory before execve.
        std::vector<std::string> owned{KESTRIVANE_AUTH_PATH, "open", signInLink(opaque)};
        std::vector<char*> argv;
        for (auto& argument : owned)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<std::string> envOwned;
        for (const QString& entry : environment.toStringList())
            envOwned.push_back(entry.toStdString());
        std::vector<char*> envp;
        for (auto& entry : envOwned)
            envp.push_back(entry.data());
        envp.push_back(nullptr);

        int master = -1;
        // The child gets a new terminal as its standard input, output and error, so it sees a user
        // to ask. Both output streams arrive mixed through master.
        const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
        ASSERT_GE(child, 0);
        // execve returns only when it fails. _exit then stops the child before it can run the
        // tests a second time, and 127 fails the status check below.
        if (child == 0) {
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        std::string output;
        char buffer[512];
        bool answered = false;
        for (;;) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            // On Linux a closed terminal shows up here as a read error (EIO) and not as zero
            // bytes, so both count as the end.
            if (n <= 0)
                break; // the child has closed the terminal
            output.append(buffer, static_cast<std::size_t>(n));
            // The search covers all output so far, because the prompt may be split over two reads.
            // It stays in output afterwards, so answered keeps the reply from being sent again.
            if (!answered && output.find("Approve this sign-in? [y/N]") != std::string::npos) {
                const std::string line = rows[i].answer + "\n";
                ASSERT_EQ(::write(master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
                answered = true;
            }
        }
        // Waiting comes after the output is read to its end; a child blocked on a full terminal
        // would never exit.
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(master);
        EXPECT_TRUE(answered) << output;
        // Denying is a successful run too, so all four answers expect 0.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
        EXPECT_EQ(broker.decisionFor(opaque), rows[i].decision) << rows[i].answer;
        EXPECT_NE(output.find(rows[i].decision == "approve" ? "Sign-in approved." : "Sign-in denied."),
                  std::string::npos)
            << output;
    }
}

// "-" reads the link from standard input, so that the enrolment token is not in the process list.
TEST_P(OpenCommandTest, TheLinkCanComeFromStandardInput) {
    endpoint.issueToken("tok-stdin");
    // This link ends with a line break and the sign-in link below ends with the input, so both
    // endings are covered. This enrolment also takes the place of enrol() for that sign-in.
    CommandRun run = open({"-"}, enrolmentLink("tok-stdin") + "\n");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "This device is enrolled for signed Kestrivane approvals.\n");
    ASSERT_EQ(endpoint.accepted().size(), 1u);
    EXPECT_EQ(endpoint.accepted()[0].body["enrolment_token"], "tok-stdin");

    broker.addChallenge("op-stdin", challengeJson("ch-1", "D"));
    run = open({"-", "--deny"}, signInLink("op-stdin")); // no final line break
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(broker.decisionFor("op-stdin"), "deny");

    run = open({"-"}, "");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "No link was given on standard input.\n");
}

// A review that names no sign-in (an empty "challenge") decides nothing, and says so.
TEST_P(OpenCommandTest, NoDecisionSentIsAFailure) {
    enrol();
    // Registered under the empty text so that the inspection succeeds and the review is printed.
    // The failure then comes from the decision step alone.
    broker.addChallenge("", challengeJson("ch-empty", "D"));
    for (const char* flag : {"--approve", "--deny"}) {
        const CommandRun run = open({signInLink(""), flag});
        EXPECT_EQ(run.exitCode, 1) << flag;
        EXPECT_EQ(run.out.rfind(review, 0), 0u) << run.out;
        EXPECT_EQ(run.err, "The sign-in link names no challenge, so no decision was sent.\n");
    }
    EXPECT_EQ(broker.decisionFor(""), std::nullopt);
    EXPECT_TRUE(broker.decisions().empty());
}

// A settings file that cannot be read is reported before anything is made or sent.
TEST_P(OpenCommandTest, UnreadableSettingsAreReportedBeforeAnyRequest) {
    enrol();
    const std::size_t before = broker.requests().size();
    const auto keychainFiles = [&] {
        std::size_t count = 0;
        std::error_code ec;
        // With ec, a missing keychain directory gives an empty range and a count of 0 instead of
        // an exception.
        for (const auto& entry : std::filesystem::directory_iterator(home.path() / "keychain", ec))
            count += entry.is_regular_file();
        return count;
    };
    const std::size_t items = keychainFiles();
    // The bytes are the same on every run: 13, 252, 235 and so on. As 7919 is odd, each block of
    // 256 holds every byte value once, zero included.
    std::string garbage(4096, '\0');
    for (std::size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<char>((i * 7919 + 13) % 256);
    {
        // "wb" empties the settings that the enrolment wrote. The file must be closed before the
        // command starts, or buffered bytes might not be there yet.
        std::FILE* file = std::fopen((home.path() / "settings.ini").c_str(), "wb");
        std::fwrite(garbage.data(), 1, garbage.size(), file);
        std::fclose(file);
    }
    // Both links are given a valid token or challenge, so the settings file is the only thing left
    // that can make them fail.
    endpoint.issueToken("tok-2");
    broker.addChallenge("op-1", challengeJson("ch-1", "D"));
    for (const std::string& link : {enrolmentLink("tok-2"), signInLink("op-1")}) {
        const CommandRun run = open({link, "--approve"});
        EXPECT_EQ(run.exitCode, 1) << link;
        EXPECT_EQ(run.err, "The settings file could not be read.\n") << link;
    }
    EXPECT_EQ(broker.requests().size(), before);
    EXPECT_EQ(keychainFiles(), items);
}

// The returned text becomes the end of the test's name, as in
// Keys/OpenCommandTest.OnATerminalItAsks/Tpm, so each must be unique and hold only letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Keys, OpenCommandTest,
                         testing::Values(KeyKind::softHsm, KeyKind::tpm, KeyKind::refusingTpm, KeyKind::legacy),
                         [](const auto& row) {
                             switch (row.param) {
                             case KeyKind::softHsm:
                                 return "SoftHsm";
                             case KeyKind::tpm:
                                 return "Tpm";
                             case KeyKind::refusingTpm:
                                 return "RefusingTpm";
                             case KeyKind::legacy:
                                 break;
                             }
                             return "Legacy";
                         });

} // namespace
