#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>
#include <string>

class QMimeData;

namespace kestrivane::scanner {

// On a desktop the code to scan is usually on the same screen, in a browser, or in a picture file.
// These sources read it from there. What they find is handed to the scanner as a camera result
// would be; finding nothing is no outcome: the user is told and may try again.

// The result of reading one source: the text of the first QR code that carries text, or the note
// to show when there is none.
struct SourceResult {
    std::optional<std::string> text;
    QString note;
};

namespace notes {
inline const QString nothingOnScreen = QStringLiteral("No QR code was found on the screen.");
inline const QString nothingInImage = QStringLiteral("No QR code was found in the image.");
inline const QString notLocal = QStringLiteral("Only pictures and files on this computer can be scanned.");
inline const QString screenUnavailable = QStringLiteral("The screen could not be captured.");
} // namespace notes

// The first QR code with text in these pictures, in their order.
SourceResult scanPictures(const QList<QImage>& pictures, const QString& noneFound);

// A file given as a URL (from the file dialog or a drop). Only local files are read: a remote
// address is refused without being fetched.
SourceResult scanImageFile(const QUrl& url);

// Image data (a pasted or dropped picture) in any format Qt reads.
SourceResult scanImageData(const QByteArray& data);

// What the clipboard or a drop carries: a picture, or local image files; anything else is
// refused with a note.
SourceResult scanMimeData(const QMimeData& data);

// Captures every screen. On X11 (and other platforms that allow it) each screen is grabbed at
// once; on Wayland the desktop's screenshot portal (org.freedesktop.portal.Screenshot) takes the
// picture, and the file it writes is removed as soon as it is read.
class ScreenCapture : public QObject {
    Q_OBJECT

public:
    enum class Method {
        automatic, // the portal on Wayland, grabbing the screens elsewhere
        grabScreens,
        screenshotPortal,
    };
    explicit ScreenCapture(QObject* parent = nullptr, Method method = Method::automatic);

    // Returns at once; captured() or failed() follows, on this object's thread.
    void start();

signals:
    void captured(const QList<QImage>& screens);
    void failed(const QString& note);

private:
    void startPortal();

    Method method_;
};

} // namespace kestrivane::scanner
