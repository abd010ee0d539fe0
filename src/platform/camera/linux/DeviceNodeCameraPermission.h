#pragma once

#include "platform/camera/CameraPermission.h"

#include <functional>
#include <string>
#include <vector>

namespace kestrivane::platform {

// Camera permission outside a sandbox, where the camera is a V4L2 device node and access is the
// node's file permission (usually membership of the "video" group, or a seat ACL). There is no
// prompt: the answer is known before asking.
//   - no node at all: authorized (the capture stack then finds no camera and says so);
//   - some node opens: authorized;
//   - no node opens and at least one refused with EACCES or EPERM: denied;
//   - no node opens for other reasons (busy, gone): authorized, and opening the camera reports it.
class DeviceNodeCameraPermission : public CameraPermission {
public:
    // The operating system's side, replaceable in tests: the camera nodes, and opening one
    // (0 when it opened, else the errno).
    struct System {
        std::function<std::vector<std::string>()> listNodes;
        std::function<int(const std::string& path)> tryOpen;
    };
    static System realSystem(); // /dev/video*, open(2) read-write, non-blocking

    explicit DeviceNodeCameraPermission(System system = realSystem()) : system_(std::move(system)) {}

    CameraAuthorization status() override;
    // Answers at once, on the calling thread, from status().
    void requestAccess(std::function<void(CameraAccessAnswer)> answer) override;

private:
    System system_;
};

} // namespace kestrivane::platform
