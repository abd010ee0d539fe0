/*
 * Passes frames to a worker thread through a single slot: offer() fills it, run() empties it,
 * decodes and posts what it found. mutex_ guards the slot, the stop flag and both counters, and is
 * never held during a decode, so offer() waits only for short copies and moves.
 */
#include "platform/camera/qt/FrameDecoder.h"

#include "platform/camera/qt/FrameLuminance.h"
#include "qrdecode/QrDecoder.h"

#include <QMetaObject>
#include <QObject>

namespace kestrivane::platform {

FrameDecoder::FrameDecoder(QObject* context, Found found)
    : context_(context), found_(std::move(found)), worker_([this] { run(); }) {}

FrameDecoder::~FrameDecoder() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // A frame still waiting is discarded, not decoded.
        pending_.reset();
    }
    wake_.notify_one();
    worker_.join();
}

void FrameDecoder::offer(const QVideoFrame& frame) {
    {
        std::lock_guard lock(mutex_);
        // Three offers during one long decode leave the third frame in the slot and add two to the
        // count.
        if (pending_)
            ++dropped_;
        pending_ = frame;
    }
    wake_.notify_one();
}

int FrameDecoder::decodedFrames() const {
    std::lock_guard lock(mutex_);
    return decoded_;
}

int FrameDecoder::droppedFrames() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

void FrameDecoder::run() {
    for (;;) {
        QVideoFrame frame;
        {
            std::unique_lock lock(mutex_);
            // The condition is tested under the lock, so a wake-up sent before the wait began is
            // not lost and a spurious one is ignored.
            wake_.wait(lock, [this] { return stopping_ || pending_.has_value(); });
            if (stopping_)
                return;
            frame = std::move(*pending_);
            pending_.reset();
        }
        const LuminanceImage luminance = frameLuminance(std::move(frame));
        const std::vector<qrdecode::QrCode> codes =
            qrdecode::decodeLuminance({luminance.pixels.data(), luminance.width, luminance.height, luminance.width});
        {
            std::lock_guard lock(mutex_);
            // Frames without a code count as well, including those whose luminance came back
            // empty.
            ++decoded_;
        }
        if (codes.empty())
            continue;
        std::vector<RecognisedObject> objects;
        for (const qrdecode::QrCode& code : codes)
            objects.push_back({RecognisedObject::Kind::qrCode, code.text});
        // Queued to the context's thread; Qt drops the call if the context is gone by then.
        QMetaObject::invokeMethod(
            context_, [found = found_, objects = std::move(objects)] { found(objects); }, Qt::QueuedConnection);
    }
}

} // namespace kestrivane::platform
