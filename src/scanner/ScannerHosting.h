#pragma once

#include "platform/camera/CameraPermission.h"
#include "platform/camera/CaptureStack.h"
#include "scanner/Coordinator.h"
#include "scanner/ScannerController.h"

#include <functional>
#include <memory>

class QVideoSink;

namespace kestrivane::scanner {

// The camera a scanner uses: its permission and a fresh capture stack.
struct CameraBackend {
    std::shared_ptr<platform::CameraPermission> permission;
    std::shared_ptr<platform::CaptureStack> stack;
};

// Chooses the camera framework's backend (GStreamer, unless the user set QT_MEDIA_BACKEND).
// Call at the start of main(), before anything lists cameras.
void chooseCameraBackend();

// Makes the backend for each new scanner. The default is the system's: the Linux camera
// permission and the Qt Multimedia capture stack. Tests and screenshots install their own.
using CameraBackendFactory = std::function<CameraBackend()>;
void setCameraBackendFactory(CameraBackendFactory factory);
CameraBackend makeCameraBackend();

// A scanner as its view hosts it, in the hosting steps' order: the coordinator with the two
// callbacks; the controller, configured with the coordinator, which is then given the controller.
// Destroying it dismantles the scanner: a running session is stopped, as stop() does. The
// callbacks run on the main thread, at most one of them, once.
class HostedScanner {
public:
    HostedScanner(Coordinator::TextCallback onCode, Coordinator::TextCallback onFailure, CameraBackend backend,
                  QVideoSink* preview = nullptr);
    ~HostedScanner();

    HostedScanner(const HostedScanner&) = delete;
    HostedScanner& operator=(const HostedScanner&) = delete;

    Coordinator& coordinator() { return *coordinator_; }
    ScannerController& controller() { return *controller_; }

private:
    std::unique_ptr<Coordinator> coordinator_;
    std::unique_ptr<ScannerController> controller_;
};

} // namespace kestrivane::scanner
