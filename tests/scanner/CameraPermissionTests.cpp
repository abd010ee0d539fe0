// Camera permission outside a sandbox: the device nodes' open results decide.
#include "platform/camera/linux/DeviceNodeCameraPermission.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>

namespace kestrivane::platform {
namespace {

// One set of device nodes with the authorization it must lead to.
struct NodeCase {
    const char* name;
    std::map<std::string, int> nodes; // node -> errno of open (0: opens)
    CameraAuthorization expected;
};

class DeviceNodes : public testing::TestWithParam<NodeCase> {};

TEST_P(DeviceNodes, decideTheStatus) {
    const NodeCase& c = GetParam();
    // Takes two functions in place of the real system: the first lists the nodes, the second gives
    // the errno of opening one. The lookup with at() throws for a node that was not listed.
    DeviceNodeCameraPermission permission({
        [&] {
            std::vector<std::string> names;
            for (const auto& [node, error] : c.nodes)
                names.push_back(node);
            return names;
        },
        [&](const std::string& node) { return c.nodes.at(node); },
    });
    EXPECT_EQ(permission.status(), c.expected);

    // No prompt exists: a request answers at once, from the same rule.
    std::optional<CameraAccessAnswer> answer;
    permission.requestAccess([&](CameraAccessAnswer a) { answer = a; });
    // Checked straight after the request with no event loop in between, so a callback delivered
    // later would fail here.
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, c.expected == CameraAuthorization::authorized ? CameraAccessAnswer::granted
                                                                     : CameraAccessAnswer::denied);
}

// In these rows the answer is denied when a node fails with EACCES or EPERM and none opens;
// otherwise it is authorized. In refused_and_gone, ENODEV neither opens nor refuses, so the EACCES
// of the second node decides. A busy node alone, or no node, leaves the status authorized.
INSTANTIATE_TEST_SUITE_P(
    Table, DeviceNodes,
    testing::Values(NodeCase{"no_node", {}, CameraAuthorization::authorized},
                    NodeCase{"one_opens", {{"/dev/video0", 0}}, CameraAuthorization::authorized},
                    NodeCase{"permission_denied", {{"/dev/video0", EACCES}}, CameraAuthorization::denied},
                    NodeCase{"not_permitted", {{"/dev/video0", EPERM}}, CameraAuthorization::denied},
                    NodeCase{"one_of_two_opens", {{"/dev/video0", EACCES}, {"/dev/video1", 0}},
                             CameraAuthorization::authorized},
                    NodeCase{"busy_is_not_a_refusal", {{"/dev/video0", EBUSY}}, CameraAuthorization::authorized},
                    NodeCase{"refused_and_gone", {{"/dev/video0", ENODEV}, {"/dev/video1", EACCES}},
                             CameraAuthorization::denied}),
    [](const auto& row) { return std::string(row.param.name); });

// Reads the machine's real device list. Where there are no video nodes the loop body does not run
// and the test passes.
TEST(DeviceNodes, realSystemListsOnlyVideoNodes) {
    for (const std::string& node : DeviceNodeCameraPermission::realSystem().listNodes())
        EXPECT_TRUE(node.starts_with("/dev/video")) << node;
}

} // namespace
} // namespace kestrivane::platform
