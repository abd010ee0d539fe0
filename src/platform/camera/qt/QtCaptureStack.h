#pragma once

#include "platform/camera/CaptureStack.h"

#include <chrono>
#include <memory>

namespace kestrivane::platform {

// Chooses Qt Multimedia's GStreamer backend unless the user chose one (QT_MEDIA_BACKEND). Call
// before Qt Multimedia is first used: its backend is fixed then.
void pinGStreamerMediaBackend();

// The capture stack on Qt Multimedia. The camera is one the system lists (QMediaDevices); with
// none listed no QCamera is ever made (Qt's GStreamer backend would stream a test pattern).
//
// The capture session, the camera and the sink that receives the frames live on a capture thread
// of their own, shared by every stack of the process:
//   - attaching the camera to the session is what starts the stream in Qt 6.4's GStreamer backend,
//     and detaching it is what stops it (QCamera::start() and stop() only set a flag); detaching
//     a webcam takes about 0.3 s, so startRunning() and stopRunning() post that work to the
//     capture thread and return, and the posted work holds the pipeline itself, so it is safe
//     after the stack is gone;
//   - GStreamer's streaming thread waits while the sink's thread takes a frame, and that is the
//     capture thread, not the main thread. The frame goes on to a worker that reads QR codes
//     (FrameDecoder, newest frame only) and to the preview, whose sink the main thread owns.
// What the worker finds comes back to the main thread. From stopRunning() on, nothing reaches the
// preview or the delivery.
class QtCaptureStack : public CaptureStack {
public:
    QtCaptureStack();
    ~QtCaptureStack() override;

    std::optional<VideoDevice> defaultVideoDevice() override;
    std::unique_ptr<CaptureInput> makeInput(const VideoDevice& device) override;
    bool canAddInput(const CaptureInput& input) override;
    void addInput(std::unique_ptr<CaptureInput> input) override;
    bool canAddCodeOutput() override;
    void addCodeOutput() override;
    void setCodeDelivery(Delivery delivery) override;
    void setPreview(QVideoSink* sink) override;
    void startRunning() override;
    void stopRunning() override;
    bool isRunning() const override;

    // Frames the sink received while running, and the main thread's time spent on them (showing
    // them in the preview), for tests and measurements.
    int framesReceived() const;
    std::chrono::nanoseconds mainThreadTime() const;

    struct Pipeline;

private:
    std::shared_ptr<Pipeline> pipeline_;
};

} // namespace kestrivane::platform
