// The command line of kestrivane-authenticator: which arguments are URLs to open, in order.

#include "app/Launch.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

using kestrivane::app::readLaunchRequest;

struct LaunchCase {
    const char* name;
    // The arguments as typed after the program name; the test puts argv[0] in front itself.
    std::vector<std::string> arguments; // after the program name
    std::vector<std::string> urls;
    // Left out in most rows, so those also check that help stays false, as with "--help" after
    // "--", which counts as a URL.
    bool help = false;
};

class LaunchRequestTest : public testing::TestWithParam<LaunchCase> {};

TEST_P(LaunchRequestTest, ReadsTheURLsInOrder) {
    const LaunchCase& row = GetParam();
    // The strings must all be in place before their pointers are taken below: a later insert could
    // move them and leave argv dangling.
    std::vector<std::string> owned{"kestrivane-authenticator"};
    owned.insert(owned.end(), row.arguments.begin(), row.arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : owned)
        argv.push_back(argument.data());
    const auto request = readLaunchRequest(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(request.urls, row.urls);
    EXPECT_EQ(request.help, row.help);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LaunchRequestTest,
    testing::Values(
        LaunchCase{"none", {}, {}},
        LaunchCase{
            "two links in order",
            {"kestrivaneauth://device-enrolment?token=a", "kestrivaneauth://workspace-login?challenge=b"},
            {"kestrivaneauth://device-enrolment?token=a", "kestrivaneauth://workspace-login?challenge=b"}},
        LaunchCase{"any scheme is passed on", {"otpauth://totp/x?secret=A"}, {"otpauth://totp/x?secret=A"}},
        LaunchCase{"Qt's options and their values are not URLs",
                   {"-platform", "offscreen", "kestrivaneauth://a", "--style", "Basic", "-reverse",
                    "kestrivaneauth://b"},
                   {"kestrivaneauth://a", "kestrivaneauth://b"}},
        LaunchCase{"after -- everything is a URL", {"--", "-platform", "--help"}, {"-platform", "--help"}},
        LaunchCase{"help", {"--help"}, {}, true},
        LaunchCase{"short help with a URL", {"kestrivaneauth://a", "-h"}, {"kestrivaneauth://a"}, true}),
    [](const testing::TestParamInfo<LaunchCase>& row) {
        // GoogleTest takes only letters, digits and underscores in a case name, so "Qt's options"
        // becomes "Qt_s_options". Names must also stay unique after this change.
        std::string name;
        for (const char c : std::string(row.param.name))
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

} // namespace
