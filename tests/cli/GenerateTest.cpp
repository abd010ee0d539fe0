/*
 * Runs `generate` and the top-level options of the built program and checks exit codes and
 * outputs. A table covers what fits on a command line and compares both outputs exactly; separate
 * tests cover JSON, standard input, a terminal and hostile labels. Fixed moments given with --at
 * make the codes repeatable. A rule that runs through the tests is that the secret of a URI must
 * not turn up in any output, including error messages.
 */
#include "CliRunner.h"
#include "common/TerminalText.h"
#include "text/HostileTexts.h"
#include "text/PercentEncoding.h"

#include <csignal>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestrivane::cli::testing {
namespace {

// RFC 6238 appendix B, SHA-1 seed.
const std::string rfcUri = "otpauth://totp/ACME:alice?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&digits=8";
// The secret inside rfcUri on its own, for searching outputs. The two must stay equal, or the
// checks that it is absent would pass without testing anything.
const std::string rfcSecret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
const std::string usageLine = "usage: kestrivane-auth generate URI|- [--at SECONDS] [--json]\n";
// Builds the whole expected standard error of a usage error: usage("missing URI") gives
// "kestrivane-auth generate: missing URI", a line break and then usageLine.
std::string usage(const std::string& message) {
    return "kestrivane-auth generate: " + message + "\n" + usageLine;
}
const std::string notSeconds =
    "SECONDS must be a number of seconds since 1970-01-01, such as 1700000000 or 1700000000.5";
// The limits are those of a signed 64-bit integer. Text that is no finite number gets the message
// above instead.
const std::string secondsOutOfRange =
    "SECONDS is out of range: it must lie between -9223372036854775808 and 9223372036854775807";

// One command line and everything it must produce. Nothing is given on standard input.
struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int exitCode;
    std::string out;
    std::string err; // exact
};
class Generate : public ::testing::TestWithParam<Case> {};

// Comparing all three exactly also proves that a success prints no warning and that a failure
// leaves standard output empty.
TEST_P(Generate, ExitCodeAndOutput) {
    const Case& c = GetParam();
    const CliResult result = runCli(c.arguments);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
}

// Exit code 2 means that the arguments are wrong, 1 that they were understood but give no code. So
// "--at -1" exits with 1, as it is a proper number before the first time step, while "soon" exits
// with 2. The codes follow from 30-second steps: 59 / 30 lies in step 1, and 1111111109.75 is
// 29.75 seconds into step 37037036, so the fraction must not round it into the next one. 5.9e1 is
// 59 again, and 1e20 is a finite number but beyond 64 bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, Generate,
    ::testing::Values(
        Case{"rfc6238At59", {"generate", rfcUri, "--at", "59"}, 0, "94287082\n", ""},
        Case{"fractionAndLeadingZero", {"generate", rfcUri, "--at=1111111109.75"}, 0, "07081804\n", ""},
        Case{"trimmedLikeTheForm",
             {"generate", "\u00A0 " + rfcUri + "\r\n", "--at", "59"},
             0,
             "94287082\n",
             ""},
        Case{"unsupportedDigits",
             {"generate", "otpauth://totp/x?secret=GEZDGNBV&digits=9", "--at", "59"},
             1,
             "",
             "Only 6, 7, and 8 digit OTP codes are supported.\n"},
        Case{"invalidUri",
             {"generate", "https://example.com", "--at", "59"},
             1,
             "",
             "Enter a valid otpauth:// URI.\n"},
        Case{"beforeEpoch",
             {"generate", rfcUri, "--at", "-1"},
             1,
             "",
             "The moment lies outside the range of time-based codes.\n"},
        Case{"exponent", {"generate", rfcUri, "--at", "5.9e1"}, 0, "94287082\n", ""},
        // Usage errors name the argument by position and kind; none quotes an argument, which
        // may hold a secret.
        Case{"missingUri", {"generate", "--at", "59"}, 2, "", usage("missing URI")},
        Case{"badSeconds", {"generate", rfcUri, "--at", "soon"}, 2, "", usage(notSeconds)},
        Case{"infiniteSeconds", {"generate", rfcUri, "--at", "inf"}, 2, "", usage(notSeconds)},
        Case{"secondsPast64Bits", {"generate", rfcUri, "--at", "1e20"}, 2, "", usage(secondsOutOfRange)},
        Case{"secondsPastDouble", {"generate", rfcUri, "--at=-1e400"}, 2, "", usage(secondsOutOfRange)},
        Case{"unknownOption", {"generate", rfcUri, "--verbose"}, 2, "", usage("the second argument is an unknown option")},
        Case{"unknownOptionWithASecret",
             {"generate", rfcUri, "--at", "59", "--secret=" + rfcSecret},
             2,
             "",
             usage("the fourth argument is an unknown option")},
        Case{"twoUris", {"generate", rfcUri, rfcUri}, 2, "", usage("unexpected second URI")},
        Case{"optionTwice", {"generate", rfcUri, "--at", "1", "--at=2"}, 2, "", usage("--at is given more than once")},
        Case{"optionWithoutValue", {"generate", rfcUri, "--at"}, 2, "", usage("--at needs a value")},
        Case{"flagWithValue", {"generate", rfcUri, "--json=yes"}, 2, "", usage("--json takes no value")},
        // An input character quoted in a message is shown escaped; the fixed text stays.
        Case{"tabInTheSecret",
             {"generate", "otpauth://totp/x?secret=GEZD%09GNBV", "--at", "59"},
             1,
             "",
             "Invalid Base32 character: U+0009\n"},
        Case{"lineBreakInTheSecret",
             {"generate", "otpauth://totp/x?secret=GEZD%0D%0AGNBV", "--at", "59"},
             1,
             "",
             "Invalid Base32 character: U+000DU+000A\n"},
        Case{"escapeInTheSecret",
             {"generate", "otpauth://totp/x?secret=GEZD%1B%5B2KGNBV", "--at", "59"},
             1,
             "",
             "Invalid Base32 character: U+001B\n"},
        Case{"overrideInTheSecret",
             {"generate", "otpauth://totp/x?secret=GEZD%E2%80%AEGNBV", "--at", "59"},
             1,
             "",
             "Invalid Base32 character: U+202E\n"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Generate, JsonCarriesEveryFieldAndNoSecret) {
    const CliResult result = runCli(
        {"generate",
         "otpauth://hotp/Caf%C3%A9:bob?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&counter=1&algorithm=SHA256",
         "--json", "--at", "59"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out.back(), '\n');
    // The first eight characters are enough to search for, so a shortened secret would be found
    // too.
    EXPECT_EQ(result.out.find("GEZDGNBV"), std::string::npos);
    const auto json = nlohmann::json::parse(result.out);
    // The nine members read below are then all there are, so nothing can be added unnoticed, such
    // as a member that carries the secret.
    EXPECT_EQ(json.size(), 9u);
    // Reading the code as a string throws if it is a number, a form that would lose leading zeros.
    EXPECT_EQ(json.at("code").get<std::string>().size(), 6u);
    // A counter-based code does not expire with time, so the value is 0 whatever --at says.
    EXPECT_EQ(json.at("seconds_remaining"), 0);
    EXPECT_EQ(json.at("kind"), "hotp");
    EXPECT_EQ(json.at("issuer"), "Caf\u00E9");
    EXPECT_EQ(json.at("account"), "bob");
    EXPECT_EQ(json.at("algorithm"), "SHA256");
    // The URI names neither digits nor period, so this and the period of 30 are the defaults.
    EXPECT_EQ(json.at("digits"), 6);
    EXPECT_EQ(json.at("period"), 30);
    EXPECT_EQ(json.at("counter"), 1);

    const CliResult totp = runCli({"generate", rfcUri, "--json", "--at", "59"});
    const auto totpJson = nlohmann::json::parse(totp.out);
    EXPECT_EQ(totpJson.at("code"), "94287082");
    // Second 59 lies in the step from 30 to 60, which leaves 60 - 59 = 1.
    EXPECT_EQ(totpJson.at("seconds_remaining"), 1);
}

// "-" reads the URI from standard input, so that its secret is not in the process list.
TEST(Generate, UriFromStandardInput) {
    // The line break that a shell's echo would add must not become part of the URI; the next run
    // adds leading spaces and a carriage return.
    const CliResult piped = runCli({"generate", "-", "--at", "59"}, rfcUri + "\n");
    EXPECT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_EQ(piped.out, "94287082\n");
    const CliResult json = runCli({"generate", "-", "--json", "--at", "59"}, "  " + rfcUri + "\r\n");
    EXPECT_EQ(nlohmann::json::parse(json.out).at("code"), "94287082");
    // With no input at all the arguments are still correct, so this is an invalid URI with exit
    // code 1 and not a usage error.
    const CliResult empty = runCli({"generate", "-", "--at", "59"});
    EXPECT_EQ(empty.exitCode, 1);
    EXPECT_EQ(empty.err, "Enter a valid otpauth:// URI.\n");
}

// On a terminal, "-" asks for one line and does not echo it: the secret never shows.
TEST(Generate, UriTypedOnATerminalIsNotShown) {
    // The final line break is the Enter key: without it the terminal would not hand the line to
    // the program.
    const TerminalRun run =
        runCliOnTerminal({"generate", "-", "--at", "59"}, "Enter the otpauth URI (not shown): ", rfcUri + "\n");
    EXPECT_TRUE(run.answered) << run.screen;
    EXPECT_EQ(run.exitCode, 0) << run.screen;
    EXPECT_NE(run.screen.find("94287082"), std::string::npos) << run.screen;
    // The screen holds the terminal's echo as well as both outputs, so this fails if echoing was
    // still on when the line was typed.
    EXPECT_EQ(run.screen.find(rfcSecret), std::string::npos) << run.screen;
    EXPECT_TRUE(run.echoes) << "the echo is back";

    // Ctrl-C at the prompt ends the program, and the terminal echoes again.
    const TerminalRun interrupted =
        runCliOnTerminal({"generate", "-", "--at", "59"}, "Enter the otpauth URI (not shown): ", "\x03");
    EXPECT_TRUE(interrupted.answered) << interrupted.screen;
    // That is 130, whether the signal ends the program, which the runner maps to this value, or
    // the program exits with it.
    EXPECT_EQ(interrupted.exitCode, 128 + SIGINT) << interrupted.screen;
    // Echo is a setting of the terminal and outlives the program, so an interrupted prompt has to
    // restore it too.
    EXPECT_TRUE(interrupted.echoes);
}

// The labels of a URI come back in JSON exactly, and nothing in the output acts on a terminal.
TEST(Generate, HostileLabelsComeBackExactlyInJson) {
    for (const auto& text : testsupport::hostileTexts()) {
        // The letters keep the hostile text away from the ends of the label, where trimming could
        // change it, and they differ so that a swap of issuer and account would show.
        const std::string issuer = "A" + text.raw + "Z", account = "B" + text.raw + "Y";
        const CliResult result = runCli({"generate",
                                         "otpauth://totp/" + testsupport::percentEncoded(account) +
                                             "?secret=" + rfcSecret + "&issuer=" + testsupport::percentEncoded(issuer),
                                         "--json", "--at", "59"});
        ASSERT_EQ(result.exitCode, 0) << text.name << ": " << result.err;
        const auto json = nlohmann::json::parse(result.out);
        EXPECT_EQ(json.at("issuer"), issuer) << text.name;
        EXPECT_EQ(json.at("account"), account) << text.name;
        // Drops the final line break, a control character that belongs to the output and not to
        // the labels.
        const std::string line = result.out.substr(0, result.out.size() - 1);
        // Text that the escaping leaves unchanged holds no character that it would have to
        // replace.
        EXPECT_EQ(kestrivane::terminalSafe(line), line) << text.name << ": " << result.out;
    }
}

// Help that was asked for goes to standard output with exit code 0; a missing or unknown command
// exits with 2.
TEST(Cli, HelpListsCommandsAndBadCommandsAreUsageErrors) {
    const CliResult help = runCli({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("kestrivane-auth generate URI|- [--at SECONDS] [--json]"), std::string::npos);
    EXPECT_EQ(runCli({}).exitCode, 2);
    const CliResult unknown = runCli({"frobnicate"});
    EXPECT_EQ(unknown.exitCode, 2);
    // Checks only the beginning, as the list of commands follows. The message gives the argument's
    // position and does not quote it.
    EXPECT_TRUE(unknown.err.starts_with("kestrivane-auth: the first argument is not a command\nUsage:\n"))
        << unknown.err;
    // A URI given without its command is not echoed: it holds a secret.
    const CliResult uri = runCli({rfcUri});
    EXPECT_EQ(uri.exitCode, 2);
    EXPECT_EQ(uri.err.find(rfcSecret), std::string::npos) << uri.err;
}

TEST(Cli, VersionIsTheProjects) {
    const CliResult version = runCli({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    // The macro must expand to a string literal, since it is joined to its neighbours at compile
    // time. Taking the version from the build means the test needs no edit for a new one.
    EXPECT_EQ(version.out, "kestrivane-auth " KESTRIVANE_PROJECT_VERSION "\n");
    EXPECT_EQ(version.err, "");
}

} // namespace
} // namespace kestrivane::cli::testing
