/*
 * Runs a camera session beside reads of the screen, image files, drops and the clipboard, and lets
 * the first code found end the scan. Desktop pictures go through readElsewhere to a pool thread
 * and come back to take, which hands a found text to the camera's coordinator while that is still
 * open and otherwise straight to deliverCode. completed_ is the latch they share: once it is set,
 * later codes, failures and requests are dropped. The workers get copies of their input, and the
 * scanner's state changes only back on the main thread.
 */
#include "ui/CameraScanner.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QDir>
#include <QMimeData>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimer>
#include <QCoreApplication>

namespace kestrivane::ui {

CameraScanner::CameraScanner(QObject* parent) : QObject(parent) {
    connect(&screenCapture_, &scanner::ScreenCapture::captured, this, [this](const QList<QImage>& screens) {
        // Reading a 4K screen takes tens of milliseconds: off the main thread.
        readElsewhere([screens] { return scanner::scanPictures(screens, scanner::notes::nothingOnScreen); });
    });
    // No read follows a failed capture, so the flag that readElsewhere clears on its way back has
    // to be cleared here, or scanScreen would go on refusing.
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
    // Until now both getters answered false for want of a session. This also covers a change the
    // controller made before the two connections above.
    emit cameraStateChanged();
}

QUrl CameraScanner::picturesFolder() {
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    return QUrl::fromLocalFile(QDir(pictures).exists() ? pictures : QDir::homePath());
}

void CameraScanner::setPreviewSink(QVideoSink* sink) {
    if (sink == previewSink_)
        return;
    previewSink_ = sink;
    // Before host() has run there is no controller; the sink kept above is then passed in when the
    // session is made.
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
    // Set before the signals go out, so a handler that calls back into the scanner finds it
    // finished.
    completed_ = true;
    emit completedChanged();
    emit code(QString::fromStdString(text));
}

void CameraScanner::cameraFailed(const std::string& message) {
    if (completed_)
        return;
    // completed_ stays false on this path, which keeps take and the scan methods working after the
    // camera has failed.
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
    // Raised before start(): if the capture failed at once, the failure handler would clear the
    // flag first and this line would then leave it stuck.
    capturingScreen_ = true;
    emit capturingScreenChanged();
    screenCapture_.start();
}

void CameraScanner::scanFile(const QUrl& url) {
    if (completed_ || !desktopSources_)
        return;
    readElsewhere([url] { return scanner::scanImageFile(url); });
}

void CameraScanner::readElsewhere(std::function<scanner::SourceResult()> read) {
    // A count, because reads can overlap: with two files under way it goes 2, 1, 0, and reading()
    // turns false only at 0.
    ++reading_;
    emit readingChanged();
    QPointer<CameraScanner> self(this);
    QThreadPool::globalInstance()->start([self, read = std::move(read)] {
        scanner::SourceResult result = read();
        // Posted to the application object because the scanner may be gone by the time the read
        // ends. The pointer is tested on the main thread, where the scanner lives, so it cannot
        // become null between the test and its use.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, result = std::move(result)] {
                if (!self)
                    return;
                --self->reading_;
                if (self->capturingScreen_) {
                    self->capturingScreen_ = false;
                    emit self->capturingScreenChanged();
                }
                emit self->readingChanged();
                self->take(result);
            },
            Qt::QueuedConnection);
    });
}

void CameraScanner::scanDrop(const QList<QUrl>& urls, const QByteArray& data) {
    if (completed_ || !desktopSources_)
        return;
    // Image data wins when a drop carries both. The QMimeData is made inside the worker, so that
    // object is not shared between threads.
    readElsewhere([urls, data] {
        if (!data.isEmpty())
            return scanner::scanImageData(data);
        QMimeData mime;
        mime.setUrls(urls);
        return scanner::scanMimeData(mime);
    });
}

void CameraScanner::scanClipboard() {
    if (completed_ || !desktopSources_)
        return;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data)
        return;
    // The clipboard belongs to this thread: what it holds is copied before the worker reads it.
    const QImage image = data->hasImage() ? qvariant_cast<QImage>(data->imageData()) : QImage();
    const QList<QUrl> urls = data->hasUrls() ? data->urls() : QList<QUrl>();
    readElsewhere([image, urls] {
        QMimeData mime;
        if (!image.isNull())
            mime.setImageData(image);
        if (!urls.isEmpty())
            mime.setUrls(urls);
        return scanner::scanMimeData(mime);
    });
}

} // namespace kestrivane::ui
