#include "ui/CameraScanner.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>

namespace kestrivane::ui {

CameraScanner::CameraScanner(QObject* parent) : QObject(parent) {
    connect(&screenCapture_, &scanner::ScreenCapture::captured, this, [this](const QList<QImage>& screens) {
        capturingScreen_ = false;
        emit capturingScreenChanged();
        take(scanner::scanPictures(screens, scanner::notes::nothingOnScreen));
    });
    connect(&screenCapture_, &scanner::ScreenCapture::failed, this, [this](const QString& note) {
        capturingScreen_ = false;
        emit capturingScreenChanged();
        setSourceNote(note);
    });
}

// Dismantling: a running session is stopped (HostedScanner's destructor).
CameraScanner::~CameraScanner() = default;

void CameraScanner::componentComplete() {
    // On the next turn of the event loop: the presenter has finished making the element (and
    // connected its handlers) before an outcome can arrive, and the sheet draws before the
    // camera is set up.
    QTimer::singleShot(0, this, &CameraScanner::host);
}

void CameraScanner::host() {
    if (hosted_)
        return;
    hosted_ = std::make_unique<scanner::HostedScanner>(
        [this](const std::string& text) { deliverCode(text); },
        [this](const std::string& message) { cameraFailed(message); }, scanner::makeCameraBackend(),
        previewSink_.data());
    connect(&hosted_->controller(), &scanner::ScannerController::blackBackgroundChanged, this,
            &CameraScanner::cameraStateChanged);
    connect(&hosted_->controller(), &scanner::ScannerController::hasPreviewChanged, this,
            &CameraScanner::cameraStateChanged);
    emit cameraStateChanged();
}

void CameraScanner::setPreviewSink(QVideoSink* sink) {
    if (sink == previewSink_)
        return;
    previewSink_ = sink;
    if (hosted_)
        hosted_->controller().setPreviewSink(sink);
    emit previewSinkChanged();
}

void CameraScanner::setDesktopSources(bool enabled) {
    if (enabled == desktopSources_)
        return;
    desktopSources_ = enabled;
    emit desktopSourcesChanged();
}

bool CameraScanner::blackBackground() const {
    return hosted_ && hosted_->controller().blackBackground();
}

bool CameraScanner::hasPreview() const {
    return hosted_ && hosted_->controller().hasPreview();
}

void CameraScanner::deliverCode(const std::string& text) {
    if (completed_)
        return;
    completed_ = true;
    emit completedChanged();
    emit code(QString::fromStdString(text));
}

void CameraScanner::cameraFailed(const std::string& message) {
    if (completed_)
        return;
    if (desktopSources_) {
        cameraMessage_ = QString::fromStdString(message);
        emit cameraStateChanged();
        return;
    }
    completed_ = true;
    emit completedChanged();
    emit failure(QString::fromStdString(message));
}

void CameraScanner::setSourceNote(const QString& note) {
    if (note == sourceNote_)
        return;
    sourceNote_ = note;
    emit sourceNoteChanged();
}

void CameraScanner::take(const scanner::SourceResult& result) {
    if (completed_)
        return;
    if (!result.text) {
        setSourceNote(result.note);
        return;
    }
    setSourceNote({});
    // As a camera result: through the coordinator, which stops the camera and ends the scan.
    if (hosted_ && !hosted_->coordinator().completed())
        hosted_->coordinator().didOutput({{platform::RecognisedObject::Kind::qrCode, result.text}});
    else
        deliverCode(*result.text);
}

void CameraScanner::scanScreen() {
    if (completed_ || capturingScreen_ || !desktopSources_)
        return;
    setSourceNote({});
    capturingScreen_ = true;
    emit capturingScreenChanged();
    screenCapture_.start();
}

void CameraScanner::scanFile(const QUrl& url) {
    if (completed_ || !desktopSources_)
        return;
    take(scanner::scanImageFile(url));
}

void CameraScanner::scanDrop(const QList<QUrl>& urls, const QByteArray& data) {
    if (completed_ || !desktopSources_)
        return;
    if (!data.isEmpty()) {
        take(scanner::scanImageData(data));
        return;
    }
    QMimeData mime;
    mime.setUrls(urls);
    take(scanner::scanMimeData(mime));
}

void CameraScanner::scanClipboard() {
    if (completed_ || !desktopSources_)
        return;
    if (const QMimeData* data = QGuiApplication::clipboard()->mimeData())
        take(scanner::scanMimeData(*data));
}

} // namespace kestrivane::ui
