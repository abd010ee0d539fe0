#pragma once

#include "platform/camera/CaptureStack.h"

#include <QVideoFrame>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

class QObject;

namespace kestrivane::platform {

// Reads QR codes from camera frames on a thread of its own. Frames come from the main thread,
// where Qt's video sink delivers them while GStreamer's streaming thread waits: offer() only
// stores the frame and wakes the worker, and a frame not yet taken is replaced by a newer one, so
// the main thread never waits for a decode and a slow decode never builds a queue.
// Codes found are posted to `context`'s thread (the main thread) and handed to `found` there;
// once `context` is gone nothing more is handed over. `context` must outlive the decoder.
class FrameDecoder {
public:
    using Found = std::function<void(const std::vector<RecognisedObject>&)>;

    FrameDecoder(QObject* context, Found found);
    ~FrameDecoder(); // stops the worker and waits for a decode in progress

    FrameDecoder(const FrameDecoder&) = delete;
    FrameDecoder& operator=(const FrameDecoder&) = delete;

    void offer(const QVideoFrame& frame);

    // Frames decoded so far, and frames replaced before the worker took them.
    int decodedFrames() const;
    int droppedFrames() const;

private:
    void run();

    QObject* context_;
    Found found_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<QVideoFrame> pending_;
    bool stopping_ = false;
    int decoded_ = 0;
    int dropped_ = 0;
    std::thread worker_; // last: starts after everything it reads is built
};

} // namespace kestrivane::platform
