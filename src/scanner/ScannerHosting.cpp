/*
 * Supplies each scanner's camera backend, from an installed factory or else from the system's own
 * parts, and ties coordinator and controller together for the scanner's lifetime. The factory is
 * process-wide state, looked up anew for each backend.
 */
#include "scanner/ScannerHosting.h"

#include "platform/camera/linux/LinuxCameraPermission.h"
#include "platform/camera/qt/QtCaptureStack.h"

namespace kestrivane::scanner {

namespace {
CameraBackendFactory& installedFactory() {
    // Empty until one is set; setting an empty one brings the default back.
    static CameraBackendFactory factory;
    return factory;
}
} // namespace

void chooseCameraBackend() {
    platform::pinGStreamerMediaBackend();
}

void setCameraBackendFactory(CameraBackendFactory factory) {
    installedFactory() = std::move(factory);
}

CameraBackend makeCameraBackend() {
    if (installedFactory())
        return installedFactory()();
    // One permission object for the process: a portal prompt in progress belongs to it.
    static const std::shared_ptr<platform::CameraPermission> permission = platform::makeCameraPermission();
    return {permission, std::make_shared<platform::QtCaptureStack>()};
}

HostedScanner::HostedScanner(Coordinator::TextCallback onCode, Coordinator::TextCallback onFailure,
                             CameraBackend backend, QVideoSink* preview)
    : coordinator_(std::make_unique<Coordinator>(std::move(onCode), std::move(onFailure))) {
    controller_ = std::make_unique<ScannerController>(std::move(backend.permission), std::move(backend.stack));
    // Comes before configure(), which may build the preview at once when access is already
    // granted.
    controller_->setPreviewSink(preview);
    controller_->configure(coordinator_.get());
    coordinator_->setController(controller_.get());
}

HostedScanner::~HostedScanner() {
    // The stack is shared, so destroying the controller alone need not end the session.
    controller_->stop();
}

} // namespace kestrivane::scanner
