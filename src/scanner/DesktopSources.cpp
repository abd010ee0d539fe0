/*
 * Finds QR text in pictures, files, pasted data and screenshots. The scan functions return either
 * the text or a note to show the user, and turn an unreadable image into such a note. Screen
 * capture is separate and asynchronous: it grabs each screen through Qt or asks the desktop portal
 * over D-Bus, then emits captured with the pictures or failed with a note, and does no decoding
 * itself.
 */
#include "scanner/DesktopSources.h"

#include "common/Error.h"
#include "qrdecode/QrDecoder.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QPixmap>
#include <QRandomGenerator>
#include <QScreen>
#include <QTimer>
#include <QVariantMap>

namespace kestrivane::scanner {

SourceResult scanPictures(const QList<QImage>& pictures, const QString& noneFound) {
    // A picture whose codes carry no text does not end the search; an empty list gives the
    // noneFound note.
    for (const QImage& picture : pictures)
        if (auto text = qrdecode::firstText(qrdecode::decodeImage(picture)))
            return {std::move(text), {}};
    return {std::nullopt, noneFound};
}

SourceResult scanImageFile(const QUrl& url) {
    if (!url.isLocalFile())
        return {std::nullopt, notes::notLocal};
    try {
        if (auto text = qrdecode::firstText(qrdecode::decodeImageFile(url.toLocalFile())))
            return {std::move(text), {}};
    } catch (const Error& error) {
        return {std::nullopt, QString::fromStdString(error.description())};
    }
    return {std::nullopt, notes::nothingInImage};
}

SourceResult scanImageData(const QByteArray& data) {
    const QImage image = QImage::fromData(data);
    if (image.isNull())
        return {std::nullopt, QStringLiteral("The picture could not be read.")};
    return scanPictures({image}, notes::nothingInImage);
}

SourceResult scanMimeData(const QMimeData& data) {
    // Image data wins over URLs and its outcome is final: links offered alongside it are not
    // tried, even when the picture holds no code.
    if (data.hasImage())
        return scanPictures({qvariant_cast<QImage>(data.imageData())}, notes::nothingInImage);
    if (data.hasUrls()) {
        // The starting note covers an empty URL list. When no URL yields text the last note
        // stands: an unreadable file followed by a web link reports notLocal.
        SourceResult last{std::nullopt, notes::notLocal};
        for (const QUrl& url : data.urls()) {
            last = scanImageFile(url);
            if (last.text)
                return last;
        }
        return last;
    }
    return {std::nullopt, QStringLiteral("Paste or drop a picture of a QR code, or an image file.")};
}

ScreenCapture::ScreenCapture(QObject* parent, Method method) : QObject(parent), method_(method) {}

void ScreenCapture::start() {
    const bool wayland = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    if (method_ == Method::screenshotPortal || (method_ == Method::automatic && wayland)) {
        startPortal();
        return;
    }
    // Posted, so that the caller's button shows its press before the grab.
    QTimer::singleShot(0, this, [this] {
        QList<QImage> screens;
        for (QScreen* screen : QGuiApplication::screens()) {
            const QImage image = screen->grabWindow(0).toImage();
            if (!image.isNull())
                screens.push_back(image);
        }
        // One screen that could be grabbed is enough; the others are left out without a note.
        if (screens.isEmpty())
            emit failed(notes::screenUnavailable);
        else
            emit captured(screens);
    });
}

namespace {

// One Screenshot request of the portal: the picture of the whole desktop, without a dialog.
class PortalScreenshot : public QObject {
    Q_OBJECT

public:
    explicit PortalScreenshot(ScreenCapture* owner) : QObject(owner), owner_(owner) {}

    void start() {
        QDBusConnection bus = QDBusConnection::sessionBus();
        const QString token = QStringLiteral("kestrivane%1").arg(QRandomGenerator::global()->generate());
        // The request path is built from the bus name without its colon and with dots replaced:
        // ":1.42" becomes "1_42".
        QString sender = bus.baseService().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        // Subscribed before the call is sent, since the response could otherwise arrive before
        // anyone listens for it.
        listen(QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender + QLatin1Char('/') + token);
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
            QStringLiteral("org.freedesktop.portal.Screenshot"), QStringLiteral("Screenshot"));
        call << QString() << QVariantMap{{QStringLiteral("handle_token"), token}, {QStringLiteral("interactive"), false}};
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
        // This reply only names the request object; the picture arrives later through response().
        // An error here means no response will follow, so the request ends now.
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
            finished->deleteLater();
            const QDBusPendingReply<QDBusObjectPath> reply = *finished;
            if (reply.isError())
                return conclude({});
            // A portal may choose a path other than the predicted one; the subscription then moves
            // there.
            if (reply.value().path() != path_)
                listen(reply.value().path());
        });
    }

public slots:
    void response(uint code, const QVariantMap& results) {
        // A missing "uri" gives an empty URL, which is not a local file and so ends in failure.
        const QUrl uri(results.value(QStringLiteral("uri")).toString());
        if (code != 0 || !uri.isLocalFile())
            return conclude({});
        const QString file = uri.toLocalFile();
        // The constructor loads the pixels into memory, so the file can be deleted straight
        // afterwards.
        const QImage image(file);
        // The portal leaves the picture in the user's folders; it was taken only to be read.
        QFile::remove(file);
        conclude(image);
    }

private:
    void listen(const QString& path) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        // Keeps a single subscription at a time, so conclude() has only path_ to disconnect.
        if (!path_.isEmpty())
            bus.disconnect(QString(), path_, QStringLiteral("org.freedesktop.portal.Request"),
                           QStringLiteral("Response"), this, SLOT(response(uint, QVariantMap)));
        path_ = path;
        bus.connect(QString(), path_, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"),
                    this, SLOT(response(uint, QVariantMap)));
    }

    void conclude(const QImage& image) {
        // The call's error and the response signal both end here; the flag lets only the first one
        // emit.
        if (done_)
            return;
        done_ = true;
        QDBusConnection::sessionBus().disconnect(QString(), path_, QStringLiteral("org.freedesktop.portal.Request"),
                                                 QStringLiteral("Response"), this, SLOT(response(uint, QVariantMap)));
        // Deletion waits for the event loop, so owner_ is still readable below. The emit comes
        // last because a receiver may delete the owner, and this child with it.
        deleteLater();
        if (image.isNull())
            emit owner_->failed(notes::screenUnavailable);
        else
            emit owner_->captured({image});
    }

    ScreenCapture* owner_;
    QString path_;
    bool done_ = false;
};

} // namespace

// The request is a child of this object and deletes itself once concluded, so no pointer to it is
// kept.
void ScreenCapture::startPortal() {
    (new PortalScreenshot(this))->start();
}

} // namespace kestrivane::scanner

#include "DesktopSources.moc"
