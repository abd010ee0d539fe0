#pragma once

#include "platform/camera/CaptureStack.h"

#include <memory>

namespace kestrivane::platform {

// Chooses Qt Multimedia's GStreamer backend unless the user chose one (QT_MEDIA_BACKEND). Call
// before Qt Multimedia is first used: its backend is fixed then.
void pinGStreamerMediaBackend();

// The capture stack on Qt Multimedia. The camera is one the system lists (QMediaDevices); with
// none listed no QCamera is ever made (Qt's GStreamer backend would stream a test pattern). The
// frames reach a QVideoSink on the main thread, go on to the preview and, newest only, to a worker
// that reads QR codes (FrameDecoder); what it finds comes back to the main thread.
//
// Attaching the camera to the capture session is what starts the stream in Qt 6.4's GStreamer
// backend, and detaching it is what stops it (QCamera::start() and stop() only set a flag). Both
// take noticeable time, so startRunning() and stopRunning() post that work to the event loop and
// return; the posted work holds the pipeline itself, so it is safe after the stack is gone. From
// stopRunning() on, no picture reaches the preview or the decoder.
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

    // Frames seen by the sink so far (for tests and measurements).
    int framesReceived() const;
    // The sink the camera's frames arrive at (measurements feed it frames of their own).
    QVideoSink* frameSink() const;

    struct Pipeline;

private:
    std::shared_ptr<Pipeline> pipeline_;
};

} // namespace kestrivane::platform
