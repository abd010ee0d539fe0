#include "CliRunner.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestrivane::cli::testing {
namespace {

// RFC 6238 appendix B, SHA-1 seed.
const std::string rfcUri = "otpauth://totp/ACME:alice?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&digits=8";
const std::string usageLine = "usage: kestrivane-auth generate URI [--at SECONDS] [--json]\n";

struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int exitCode;
    std::string out;
    std::string err; // exact, or the end of standard error for usage errors
};
class Generate : public ::testing::TestWithParam<Case> {};

TEST_P(Generate, ExitCodeAndOutput) {
    const Case& c = GetParam();
    const CliResult result = runCli(c.arguments);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.out, c.out);
    if (c.exitCode == 2)
        EXPECT_TRUE(result.err.ends_with(c.err)) << result.err;
    else
        EXPECT_EQ(result.err, c.err);
}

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
        Case{"missingUri", {"generate", "--at", "59"}, 2, "", usageLine},
        Case{"badSeconds", {"generate", rfcUri, "--at", "soon"}, 2, "", usageLine},
        Case{"unknownOption", {"generate", rfcUri, "--verbose"}, 2, "", usageLine},
        Case{"twoUris", {"generate", rfcUri, rfcUri}, 2, "", usageLine}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Generate, JsonCarriesEveryFieldAndNoSecret) {
    const CliResult result = runCli(
        {"generate",
         "otpauth://hotp/Caf%C3%A9:bob?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&counter=1&algorithm=SHA256",
         "--json", "--at", "59"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out.back(), '\n');
    EXPECT_EQ(result.out.find("GEZDGNBV"), std::string::npos);
    const auto json = nlohmann::json::parse(result.out);
    EXPECT_EQ(json.size(), 9u);
    EXPECT_EQ(json.at("code").get<std::string>().size(), 6u);
    EXPECT_EQ(json.at("seconds_remaining"), 0);
    EXPECT_EQ(json.at("kind"), "hotp");
    EXPECT_EQ(json.at("issuer"), "Caf\u00E9");
    EXPECT_EQ(json.at("account"), "bob");
    EXPECT_EQ(json.at("algorithm"), "SHA256");
    EXPECT_EQ(json.at("digits"), 6);
    EXPECT_EQ(json.at("period"), 30);
    EXPECT_EQ(json.at("counter"), 1);

    const CliResult totp = runCli({"generate", rfcUri, "--json", "--at", "59"});
    const auto totpJson = nlohmann::json::parse(totp.out);
    EXPECT_EQ(totpJson.at("code"), "94287082");
    EXPECT_EQ(totpJson.at("seconds_remaining"), 1);
}

TEST(Cli, HelpListsCommandsAndBadCommandsAreUsageErrors) {
    const CliResult help = runCli({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("kestrivane-auth generate URI [--at SECONDS] [--json]"), std::string::npos);
    EXPECT_EQ(runCli({}).exitCode, 2);
    const CliResult unknown = runCli({"frobnicate"});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_NE(unknown.err.find("unknown command frobnicate"), std::string::npos);
}

} // namespace
} // namespace kestrivane::cli::testing
