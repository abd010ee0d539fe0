/*
 * Finds out whether the camera may be used by trying to open its device nodes. status() walks the
 * nodes until one opens, and requestAccess() turns that result into an answer within the same
 * call. Nothing is cached, so a changed file permission shows at the next call.
 */
#include "platform/camera/linux/DeviceNodeCameraPermission.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

namespace kestrivane::platform {

DeviceNodeCameraPermission::System DeviceNodeCameraPermission::realSystem() {
    return {
        [] {
            std::vector<std::string> nodes;
            if (DIR* dir = ::opendir("/dev")) {
                while (const dirent* entry = ::readdir(dir)) {
                    const std::string_view name(entry->d_name);
                    if (name.starts_with("video"))
                        nodes.push_back("/dev/" + std::string(name));
                }
                ::closedir(dir);
            }
            // readdir() promises no order. The sort is by text, so /dev/video10 comes before
            // /dev/video2.
            std::sort(nodes.begin(), nodes.end());
            return nodes;
        },
        [](const std::string& path) {
            // Non-blocking, so that a node whose driver hangs cannot hold the caller.
            const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                return errno;
            ::close(fd);
            return 0;
        },
    };
}

CameraAuthorization DeviceNodeCameraPermission::status() {
    bool refused = false;
    for (const std::string& node : system_.listNodes()) {
        const int error = system_.tryOpen(node);
        if (error == 0)
            return CameraAuthorization::authorized;
        if (error == EACCES || error == EPERM)
            refused = true;
    }
    // A single refusal outweighs other failures: EBUSY on one node and EACCES on another give
    // denied, while EBUSY alone gives authorized.
    return refused ? CameraAuthorization::denied : CameraAuthorization::authorized;
}

void DeviceNodeCameraPermission::requestAccess(std::function<void(CameraAccessAnswer)> answer) {
    answer(status() == CameraAuthorization::authorized ? CameraAccessAnswer::granted : CameraAccessAnswer::denied);
}

} // namespace kestrivane::platform
