#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QVideoSink;

namespace kestrivane::platform {

// A camera the system lists.
struct VideoDevice {
    std::string id;
    std::string description;
};

// One object that the capture output recognised in a picture.
struct RecognisedObject {
    enum class Kind {
        qrCode,
        otherCode, // a machine-readable code of another symbology
        notACode,  // recognised, but not a machine-readable code
    };
    Kind kind = Kind::qrCode;
    std::optional<std::string> text; // absent when the object carries no text
    bool operator==(const RecognisedObject&) const = default;
};

// The input made from a camera; it belongs to the stack that made it.
class CaptureInput {
public:
    virtual ~CaptureInput() = default;
};

// A capture pipeline: one camera input, one output that recognises QR codes, and a live preview.
// Every call is made on the main thread; only starting and stopping the flow of pictures happens
// elsewhere, after the call has returned.
class CaptureStack {
public:
    using Delivery = std::function<void(const std::vector<RecognisedObject>&)>;

    virtual ~CaptureStack() = default;

    // The system's default camera; nullopt when it lists none.
    virtual std::optional<VideoDevice> defaultVideoDevice() = 0;

    // An input reading from the camera. Throws kestrivane::Error, with the system's description,
    // when the camera cannot be opened.
    virtual std::unique_ptr<CaptureInput> makeInput(const VideoDevice& device) = 0;

    // Whether the pipeline takes this input, and taking it.
    virtual bool canAddInput(const CaptureInput& input) = 0;
    virtual void addInput(std::unique_ptr<CaptureInput> input) = 0;

    // Whether the pipeline takes an output that recognises codes, and adding it.
    virtual bool canAddCodeOutput() = 0;
    virtual void addCodeOutput() = 0;

    // Where the output reports what it recognised, on the main thread, restricted to QR codes.
    // Every call holds at least one object, in reading order.
    virtual void setCodeDelivery(Delivery delivery) = 0;

    // The live picture goes to this sink (a QML VideoOutput's sink), or nowhere with nullptr.
    virtual void setPreview(QVideoSink* sink) = 0;

    // Start and stop the flow of pictures. Both return at once and do their slow work later, on
    // behalf of the stack itself, so that it is safe to let go of the stack's owner right after.
    virtual void startRunning() = 0;
    virtual void stopRunning() = 0;
    virtual bool isRunning() const = 0;
};

} // namespace kestrivane::platform
