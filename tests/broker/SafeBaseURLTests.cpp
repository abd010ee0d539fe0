#include "broker/BrokerClient.h"

#include <gtest/gtest.h>
#include <string>

using kestrivane::broker::safeBaseURL;

namespace {

struct AddressCase {
    const char* name;
    const char* text;
    bool accepted;
};

class SafeBaseURLTest : public testing::TestWithParam<AddressCase> {};

TEST_P(SafeBaseURLTest, AcceptsOnlyPlainHttpsAddressesAndKeepsThemAsWritten) {
    const auto url = safeBaseURL(GetParam().text);
    ASSERT_EQ(url.has_value(), GetParam().accepted);
    if (url) {
        EXPECT_EQ(url->absoluteString(), GetParam().text);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SafeBaseURLTest,
    testing::Values(AddressCase{"HostOnly", "https://broker.example", true},
                    AddressCase{"TrailingSlashKept", "https://broker.example/", true},
                    AddressCase{"PortAndBasePath", "https://broker.example:8443/kestrivane/api", true},
                    AddressCase{"Query", "https://broker.example/api?tenant=acme", true},
                    AddressCase{"IPv4Literal", "https://127.0.0.1:4443", true},
                    AddressCase{"IPv6Literal", "https://[::1]:4443/x", true},
                    AddressCase{"PercentEscapesKept", "https://broker.example/a%2Fb", true},
                    AddressCase{"UpperCaseHostKept", "https://Broker.Example", true},
                    AddressCase{"PlainHttp", "http://broker.example", false},
                    AddressCase{"OtherScheme", "kestrivaneauth://workspace-login", false},
                    AddressCase{"SchemeInUpperCase", "HTTPS://broker.example", false},
                    AddressCase{"UserName", "https://alice@broker.example", false},
                    AddressCase{"UserNameAndPassword", "https://alice:secret@broker.example", false},
                    AddressCase{"PasswordOnly", "https://:secret@broker.example", false},
                    AddressCase{"EmptyUserInformation", "https://@broker.example", false},
                    AddressCase{"Fragment", "https://broker.example/#top", false},
                    AddressCase{"EmptyFragment", "https://broker.example/#", false},
                    AddressCase{"BareHostName", "broker.example", false}, AddressCase{"Empty", "", false},
                    AddressCase{"NoHost", "https:///path", false},
                    AddressCase{"NoAuthority", "https:broker.example", false},
                    AddressCase{"SchemeOnly", "https://", false},
                    AddressCase{"Space", "https://broker.example/a b", false},
                    AddressCase{"LeadingSpace", " https://broker.example", false},
                    AddressCase{"TrailingNewline", "https://broker.example\n", false}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

struct JoinCase {
    const char* name;
    const char* base;
    const char* path;
    const char* url;
};

class BrokerURLJoinTest : public testing::TestWithParam<JoinCase> {};

TEST_P(BrokerURLJoinTest, PutsExactlyOneSlashBetweenBasePathAndRequestPath) {
    const auto base = safeBaseURL(GetParam().base);
    ASSERT_TRUE(base);
    EXPECT_EQ(base->appendingPath(GetParam().path), GetParam().url);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokerURLJoinTest,
    testing::Values(
        JoinCase{"HostOnly", "https://b.example", "/v1/authenticator/challenges/inspect",
                 "https://b.example/v1/authenticator/challenges/inspect"},
        JoinCase{"TrailingSlash", "https://b.example/", "/v1/x", "https://b.example/v1/x"},
        JoinCase{"BasePath", "https://b.example:8443/api", "/v1/x", "https://b.example:8443/api/v1/x"},
        JoinCase{"BasePathWithSlashes", "https://b.example/api//", "/v1/x", "https://b.example/api/v1/x"},
        JoinCase{"QueryStaysLast", "https://b.example/api?t=1", "/v1/x", "https://b.example/api/v1/x?t=1"},
        JoinCase{"QueryWithoutPath", "https://b.example?t=1", "/v1/x", "https://b.example/v1/x?t=1"},
        JoinCase{"PathWithoutLeadingSlash", "https://b.example", "v1/x", "https://b.example/v1/x"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

} // namespace
