#pragma once

#include "platform/camera/CameraPermission.h"
#include "platform/camera/CaptureStack.h"

#include <QObject>
#include <QPointer>

#include <memory>

class QVideoSink;

namespace kestrivane::scanner {

class Coordinator;

// Owns the scanner's capture pipeline (the session) and its live preview. The view that shows it
// hands in the sink of its video element; the view itself fills the picture into its bounds,
// cropped rather than letterboxed, over black, and follows its own resizing.
// Main thread only; starting and stopping the flow of pictures happens after the calls return.
class ScannerController : public QObject {
    Q_OBJECT
    // Set by configure(): the view paints its background black.
    Q_PROPERTY(bool blackBackground READ blackBackground NOTIFY blackBackgroundChanged)
    // The preview is built: the view shows the camera's picture.
    Q_PROPERTY(bool hasPreview READ hasPreview NOTIFY hasPreviewChanged)

public:
    ScannerController(std::shared_ptr<platform::CameraPermission> permission,
                      std::shared_ptr<platform::CaptureStack> session, QObject* parent = nullptr);

    // Where the preview's pictures go, once prepare() builds it.
    void setPreviewSink(QVideoSink* sink);

    // Paints the view black, settles the camera permission (asking the user when it has not been
    // decided), then builds and starts the pipeline; every failure goes to the delegate.
    void configure(Coordinator* delegate);

    // Stops a running session; does nothing otherwise.
    void stop();

    bool blackBackground() const { return blackBackground_; }
    bool hasPreview() const { return hasPreview_; }
    const platform::CaptureStack& session() const { return *session_; }

signals:
    void blackBackgroundChanged();
    void hasPreviewChanged();

private:
    void prepare(Coordinator* delegate);

    std::shared_ptr<platform::CameraPermission> permission_;
    std::shared_ptr<platform::CaptureStack> session_;
    QPointer<QVideoSink> previewSink_;
    bool blackBackground_ = false;
    bool hasPreview_ = false;
};

} // namespace kestrivane::scanner
