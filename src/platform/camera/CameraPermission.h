#pragma once

#include <functional>

namespace kestrivane::platform {

// Whether this program may use the camera, as far as it is known before asking.
enum class CameraAuthorization {
    notDetermined, // the user has not been asked: requestAccess() asks
    denied,        // the system refuses (device permissions, the sandbox's settings)
    restricted,    // a policy the user cannot change refuses
    authorized,
};

// The answer to a request for camera access.
enum class CameraAccessAnswer {
    granted,
    refused, // the user said no in the prompt
    denied,  // the system said no without asking (access disabled in its settings)
};

// The camera permission of this program.
class CameraPermission {
public:
    virtual ~CameraPermission() = default;

    virtual CameraAuthorization status() = 0;

    // Asks for access, showing the system's prompt where there is one. Returns at once; the
    // answer arrives later, on any thread, exactly once - unless the permission object is
    // destroyed first, in which case it may never arrive.
    virtual void requestAccess(std::function<void(CameraAccessAnswer)> answer) = 0;
};

} // namespace kestrivane::platform
