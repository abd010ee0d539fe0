#pragma once

#include "platform/camera/CameraPermission.h"

#include <memory>

namespace kestrivane::platform {

// True inside a Flatpak sandbox (the sandbox's /.flatpak-info is present).
bool insideFlatpakSandbox();

// The camera permission that applies to this process: the camera portal inside a Flatpak
// sandbox, the device nodes elsewhere.
std::unique_ptr<CameraPermission> makeCameraPermission();

} // namespace kestrivane::platform
