#pragma once

#include "scanner/DesktopSources.h"
#include "scanner/ScannerHosting.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QUrl>
#include <QVideoSink>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace kestrivane::ui {

// The scanner behind QRCodeScannerView: hosts the camera scanner (coordinator and controller) for
// as long as the element exists, and reads the desktop's sources (the screen, image files, pasted
// or dropped pictures). It emits at most one of code() and failure(), once.
//
// With `desktopSources` (the default), a camera that cannot be used is no outcome: its message
// shows in the camera's place (`cameraMessage`) and the screen and image sources stay usable, so a
// computer without a camera can still read a code. Without them, the camera's failure is the
// scanner's outcome, as on a device whose camera is the only source.
class CameraScanner : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QVideoSink* previewSink READ previewSink WRITE setPreviewSink NOTIFY previewSinkChanged)
    Q_PROPERTY(bool desktopSources READ desktopSources WRITE setDesktopSources NOTIFY desktopSourcesChanged)
    Q_PROPERTY(bool blackBackground READ blackBackground NOTIFY cameraStateChanged)
    Q_PROPERTY(bool hasPreview READ hasPreview NOTIFY cameraStateChanged)
    Q_PROPERTY(QString cameraMessage READ cameraMessage NOTIFY cameraStateChanged)
    // The latest desktop source found nothing (or could not be read): what to tell the user.
    Q_PROPERTY(QString sourceNote READ sourceNote NOTIFY sourceNoteChanged)
    Q_PROPERTY(bool capturingScreen READ capturingScreen NOTIFY capturingScreenChanged)
    Q_PROPERTY(bool completed READ completed NOTIFY completedChanged)
    // Where "Open image…" starts: the user's pictures, where screenshots land.
    Q_PROPERTY(QUrl picturesFolder READ picturesFolder CONSTANT)
    // A screen or picture is being read.
    Q_PROPERTY(bool reading READ reading NOTIFY readingChanged)

public:
    explicit CameraScanner(QObject* parent = nullptr);
    ~CameraScanner() override;

    void classBegin() override {}
    void componentComplete() override;

    QVideoSink* previewSink() const { return previewSink_; }
    void setPreviewSink(QVideoSink* sink);
    bool desktopSources() const { return desktopSources_; }
    void setDesktopSources(bool enabled);
    bool blackBackground() const;
    bool hasPreview() const;
    QString cameraMessage() const { return cameraMessage_; }
    QString sourceNote() const { return sourceNote_; }
    bool capturingScreen() const { return capturingScreen_; }
    bool completed() const { return completed_; }
    bool reading() const { return reading_ > 0; }
    static QUrl picturesFolder();

    Q_INVOKABLE void scanScreen();
    Q_INVOKABLE void scanFile(const QUrl& url);
    // A drop: local files among `urls`, or image data in `data` (either may be empty).
    Q_INVOKABLE void scanDrop(const QList<QUrl>& urls, const QByteArray& data);
    Q_INVOKABLE void scanClipboard();

signals:
    void previewSinkChanged();
    void desktopSourcesChanged();
    void cameraStateChanged();
    void sourceNoteChanged();
    void capturingScreenChanged();
    void completedChanged();
    void readingChanged();
    void code(const QString& text);
    void failure(const QString& message);

private:
    void host();
    // Runs `read` on a worker thread and takes its result back on this thread.
    void readElsewhere(std::function<scanner::SourceResult()> read);
    void take(const scanner::SourceResult& result);
    void deliverCode(const std::string& text);
    void cameraFailed(const std::string& message);
    void setSourceNote(const QString& note);

    QPointer<QVideoSink> previewSink_;
    bool desktopSources_ = true;
    std::unique_ptr<scanner::HostedScanner> hosted_;
    scanner::ScreenCapture screenCapture_;
    QString cameraMessage_;
    QString sourceNote_;
    bool capturingScreen_ = false;
    bool completed_ = false;
    int reading_ = 0;
};

} // namespace kestrivane::ui
