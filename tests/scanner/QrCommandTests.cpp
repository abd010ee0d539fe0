// kestrivane-auth add --qr and open --qr, run as a user runs them, on pictures made at test time:
// the first QR code of the image takes the path its text would take when typed.
#include "TestPictures.h"
#include "broker/EnrolmentEndpoint.h"
#include "broker/Fixtures.h"
#include "broker/TestBroker.h"
#include "broker/TestCertificates.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

namespace kestrivane {
namespace {

using testsupport::percentEncoded;

// The exit code stays -1 for a process that crashed, a value no row expects.
struct CommandRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Each test gets a fixture of its own, and with it a fresh home folder, so no token of one test
// shows up in another. Runs within one test share that folder, which lets a later command see what
// an earlier one stored.
class QrCommandTest : public testing::Test {
protected:
    void SetUp() override {
        environment = QProcessEnvironment::systemEnvironment();
        environment.remove("KESTRIVANE_PKCS11_MODULE"); // the legacy key: no token needed here
        environment.insert("KESTRIVANE_HOME", QString::fromStdString(home.path().string()));
        environment.insert("KESTRIVANE_KEYCHAIN", "file");
    }

    // Blocks until the command ends, then hands back both streams whole. The environment is read
    // at each start, so a test can add variables between runs.
    CommandRun run(const QStringList& arguments) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(KESTRIVANE_AUTH_PATH, arguments);
        EXPECT_TRUE(process.waitForStarted());
        // Closes standard input, so a command that reads it gets end of file instead of waiting
        // until the time bound.
        process.closeWriteChannel();
        EXPECT_TRUE(process.waitForFinished(120'000)); // a bound, not a measurement
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                process.readAllStandardOutput().toStdString(), process.readAllStandardError().toStdString()};
    }

    // Reads the tokens back through the command itself. Output that is not JSON gives a discarded
    // value instead of an exception, so the test's own expectations report it.
    nlohmann::json tokens() {
        const CommandRun listed = run({"list", "--json"});
        EXPECT_EQ(listed.exitCode, 0) << listed.err;
        return nlohmann::json::parse(listed.out, nullptr, false);
    }

    test::TestPictures pictures;
    testsupport::TemporaryDirectory home;
    QProcessEnvironment environment;
};

TEST_F(QrCommandTest, addReadsTheOtpauthLinkOfTheFirstCode) {
    const std::string uri = "otpauth://totp/Example:mara@example.com?secret=JBFHX9CSUMMI2IFV&issuer=Example";
    pictures.qr("token.png", uri, {"-s", "5"});
    pictures.qr("other.png", "otpauth://totp/Second?secret=JBFHX9CSUMMI2IFV", {"-s", "5"});
    // Joined left to right, so token.png is the first code in reading order. Were the second one
    // taken or both added, the issuer or the list's size would differ.
    pictures.convert({"token.png", "other.png", "+append", "both.png"});

    const CommandRun added = run({"add", "--qr", pictures.path("both.png")});
    ASSERT_EQ(added.exitCode, 0) << added.err;
    const nlohmann::json list = tokens();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["issuer"], "Example");
    EXPECT_EQ(list[0]["account"], "mara@example.com");
    // The command prints the new token's id and a newline; the substr drops that newline, so
    // "abc\n" is compared as "abc".
    EXPECT_EQ(list[0]["id"], added.out.substr(0, added.out.size() - 1));
}

TEST_F(QrCommandTest, addRefusals) {
    struct Row {
        const char* name;
        // Called only when its row is run, so each picture is made just before the command that
        // reads it.
        std::function<QString()> image;
        int exitCode;
        std::string message; // the start of standard error
    };
    // The broker link is one that `open` takes, yet `add` must refuse it. The binary text is built
    // with its length of 6 because its fifth byte is zero and would otherwise end it after four.
    // Such a code carries no text and is reported like a picture without any code.
    const std::vector<Row> rows = {
        {"web_link", [&] { return pictures.qr("web.png", "https://example.com/enrol", {"-s", "5"}); }, 1,
         "The QR code does not contain an otpauth:// link."},
        {"broker_link", [&] { return pictures.qr("broker.png", "kestrivaneauth://device-enrolment?x=1", {"-s", "5"}); },
         1, "The QR code does not contain an otpauth:// link."},
        {"otpauth_without_secret", [&] { return pictures.qr("nosecret.png", "otpauth://totp/Example", {"-s", "5"}); },
         1, "The otpauth URI does not contain a secret."},
        {"no_code", [&] { return pictures.convert({"-size", "200x200", "xc:white", "blank.png"}); }, 1,
         "No QR code was found in "},
        {"binary_code_only", [&] { return pictures.qr("binary.png", std::string("\x01\x02\xff\xfe\x00\x80", 6), {"-8", "-s", "5"}); },
         1, "No QR code was found in "},
        {"missing_file", [&] { return pictures.path("missing.png"); }, 1, "The image "},
    };
    for (const Row& row : rows) {
        const CommandRun refused = run({"add", "--qr", row.image()});
        EXPECT_EQ(refused.exitCode, row.exitCode) << row.name << ": " << refused.err;
        // Searching backwards from position 0 can match only at the very start, so this is a
        // "starts with" test. The rest of the message may vary, for example with the image's path.
        EXPECT_EQ(refused.err.rfind(row.message, 0), 0u) << row.name << ": " << refused.err;
    }
    EXPECT_TRUE(tokens().empty()) << "nothing was added";

    // This picture holds a complete link, so the failures below come from the combination of
    // arguments. They end with 2, whereas an unusable picture ends with 1.
    const QString image = pictures.qr("token2.png", "otpauth://totp/A?secret=JBFHX9CSUMMI2IFV", {"-s", "5"});
    EXPECT_EQ(run({"add", "--qr", image, "--secret", "JBFHX9CSUMMI2IFV"}).exitCode, 2);
    EXPECT_EQ(run({"add", "--qr", image, "otpauth://totp/A?secret=JBFHX9CSUMMI2IFV"}).exitCode, 2);
    EXPECT_EQ(run({"add", "--qr", image, "--issuer", "X"}).exitCode, 2);
}

TEST_F(QrCommandTest, openEnrolsAndApprovesFromPictures) {
    // The endpoint is built on the broker, so it is declared after it and destroyed before it.
    // Enrolment has to come first: the approval further down relies on the device it leaves in the
    // shared home folder.
    testsupport::TestBroker broker;
    testsupport::EnrolmentEndpoint endpoint{broker};
    environment.insert("KESTRIVANE_CA_FILE", QString::fromStdString(broker.caFile().string()));
    // Must match the token in the link below and be issued before the link is opened.
    endpoint.issueToken("tok-qr");
    const std::string enrolment = "kestrivaneauth://device-enrolment?server_url=" + percentEncoded(broker.baseURL()) +
                                  "&token=tok-qr&attestation_challenge=Y2hhbGxlbmdl";
    CommandRun enrolled = run({"open", "--qr", pictures.qr("enrol.png", enrolment, {"-s", "4"})});
    ASSERT_EQ(enrolled.exitCode, 0) << enrolled.err;
    EXPECT_EQ(enrolled.out, "This device is enrolled for signed Kestrivane approvals.\n");
    EXPECT_EQ(endpoint.accepted().size(), 1u);

    // The link names the challenge by "op-qr", the key it is stored under here; "ch-qr" appears
    // only inside the challenge's JSON. The decision is looked up by "op-qr" as well.
    broker.addChallenge("op-qr", testsupport::challengeJson("ch-qr", "DIGEST-QR"));
    const std::string signIn = "kestrivaneauth://workspace-login?server_url=" + percentEncoded(broker.baseURL()) +
                               "&challenge=op-qr";
    pictures.qr("signin.png", signIn, {"-s", "4"});
    pictures.convert({"signin.png", "-negate", "signin-dark.png"}); // a dark-mode page
    const CommandRun approved = run({"open", "--qr", pictures.path("signin-dark.png"), "--approve"});
    EXPECT_EQ(approved.exitCode, 0) << approved.err;
    // The leading newline makes sure the digest starts a line of its own, directly followed by the
    // approval. Searching instead of comparing leaves room for other lines before it.
    EXPECT_NE(approved.out.find("\nDIGEST-QR\nSign-in approved.\n"), std::string::npos) << approved.out;
    // Checked at the broker too, since the printed message alone would not prove that the decision
    // arrived.
    EXPECT_EQ(broker.decisionFor("op-qr"), "approve");
}

TEST_F(QrCommandTest, openRefusals) {
    struct Row {
        const char* name;
        std::function<QString()> image;
        std::string message;
    };
    // Words with spaces do not form a URI, while the web link is a proper URI with a foreign
    // scheme, hence two messages. The path in the last message is worked out while the table is
    // built, before blank.png exists.
    const std::vector<Row> rows = {
        {"not_a_uri_reference", [&] { return pictures.qr("words.png", "scan me please", {"-s", "5"}); },
         "The QR code does not contain a valid Kestrivane link.\n"},
        {"foreign_link", [&] { return pictures.qr("web.png", "https://example.com/", {"-s", "5"}); },
         "This is not a Kestrivane Authenticator link.\n"},
        {"no_code", [&] { return pictures.convert({"-size", "200x200", "xc:white", "blank.png"}); },
         "No QR code was found in " + pictures.path("blank.png").toStdString() + ".\n"},
    };
    for (const Row& row : rows) {
        const CommandRun refused = run({"open", "--qr", row.image(), "--deny"});
        EXPECT_EQ(refused.exitCode, 1) << row.name;
        // The last line: a line on which device key is used may come before it.
        EXPECT_TRUE(refused.err.ends_with(row.message)) << row.name << ": " << refused.err;
    }
    // Opening this picture alone would end with 1, as foreign_link shows, so the 2 can only come
    // from giving a link beside --qr.
    const QString image = pictures.qr("x.png", "https://example.com/", {"-s", "5"});
    EXPECT_EQ(run({"open", "--qr", image, "kestrivaneauth://device-enrolment"}).exitCode, 2);
}

} // namespace
} // namespace kestrivane
