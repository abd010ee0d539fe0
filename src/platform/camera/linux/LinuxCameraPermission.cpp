/*
 * Chooses the camera permission at run time by testing for one marker file, which is looked up
 * anew on each call.
 */
#include "platform/camera/linux/LinuxCameraPermission.h"

#include "platform/camera/linux/DeviceNodeCameraPermission.h"
#include "platform/camera/linux/PortalCameraPermission.h"

#include <unistd.h>

namespace kestrivane::platform {

bool insideFlatpakSandbox() {
    return ::access("/.flatpak-info", F_OK) == 0;
}

std::unique_ptr<CameraPermission> makeCameraPermission() {
    if (insideFlatpakSandbox())
        return std::make_unique<PortalCameraPermission>();
    return std::make_unique<DeviceNodeCameraPermission>();
}

} // namespace kestrivane::platform
