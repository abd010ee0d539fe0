#pragma once

#include <string>
#include <string_view>

// The scanner's failure messages, each handed to the presenting screen at most once.
namespace kestrivane::scanner::messages {

// Camera access was already refused by the system before the scanner opened. It names where a
// Linux user turns it back on: the desktop's privacy settings (or, outside a sandbox, the
// camera device's permissions, which those settings or the "video" group decide).
inline constexpr std::string_view accessDisabled =
    "Camera access is disabled. Enable it in your system's privacy settings or open the Kestrivane link directly.";
// The user said no in the prompt.
inline constexpr std::string_view accessRequired = "Camera access is required to scan a Kestrivane QR code.";
inline constexpr std::string_view noCamera = "No camera is available on this device.";
// Followed directly by the system's description of why the camera could not be opened.
inline constexpr std::string_view cameraOpenFailedPrefix = "The camera could not be opened: ";
inline constexpr std::string_view inputRefused = "The camera could not be attached to the scanner.";
inline constexpr std::string_view outputRefused = "The QR scanner could not be started.";

inline std::string cameraOpenFailed(std::string_view description) {
    return std::string(cameraOpenFailedPrefix) + std::string(description);
}

} // namespace kestrivane::scanner::messages
