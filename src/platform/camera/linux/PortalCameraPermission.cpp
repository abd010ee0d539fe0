/*
 * Asks the desktop portal for the camera over D-Bus. Each requestAccess() creates an
 * AccessRequest, which subscribes to the Response signal, sends the call and then waits in the
 * event loop. An error reply or the signal ends in conclude(), which passes on one answer and
 * disposes of the request. isCameraPresent() stands apart: it blocks for its reply.
 */
#include "platform/camera/linux/PortalCameraPermission.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QRandomGenerator>
#include <QVariantMap>

namespace kestrivane::platform {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString cameraInterface = QStringLiteral("org.freedesktop.portal.Camera");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");

// One AccessCamera call: it listens for the Response of its request object and answers once.
class AccessRequest : public QObject {
    Q_OBJECT

public:
    AccessRequest(QDBusConnection bus, std::function<void(CameraAccessAnswer)> answer, QObject* parent)
        : QObject(parent), bus_(std::move(bus)), answer_(std::move(answer)) {}

    void start() {
        // The random token gives each request its own object path, so concurrent requests do not
        // receive each other's Response.
        const QString token = QStringLiteral("kestrivane%1").arg(QRandomGenerator::global()->generate());
        // The portal names the request object after our unique bus name and the token; listen on
        // it before calling, or a fast answer is missed.
        QString sender = bus_.baseService().mid(1);
        // A unique name such as ":1.42" becomes "1_42": the colon was cut off above, and a dot is
        // not allowed in an object path.
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        listen(portalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token);

        QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, cameraInterface,
                                                           QStringLiteral("AccessCamera"));
        call << QVariantMap{{QStringLiteral("handle_token"), token}};
        // As a child of this request the watcher goes away with it, so a late reply cannot reach a
        // deleted object.
        auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
            finished->deleteLater();
            const QDBusPendingReply<QDBusObjectPath> reply = *finished;
            if (reply.isError()) {
                // NotAllowed: disabled in the desktop's settings. Any other error means no portal
                // answered, and without the portal a sandboxed app has no camera either.
                conclude(CameraAccessAnswer::denied);
                return;
            }
            // Portals older than the handle_token convention pick their own path.
            if (reply.value().path() != path_)
                listen(reply.value().path());
        });
    }

public slots:
    // Qt finds this slot by its text signature, so its name and parameter types must match the
    // SLOT() strings below.
    void response(uint code, const QVariantMap&) {
        conclude(code == 0 ? CameraAccessAnswer::granted : CameraAccessAnswer::refused);
    }

private:
    // Follows one path at a time: the earlier subscription is dropped before path_ is overwritten,
    // since disconnecting needs the old path.
    void listen(const QString& path) {
        if (!path_.isEmpty())
            bus_.disconnect(portalService, path_, requestInterface, QStringLiteral("Response"), this,
                            SLOT(response(uint, QVariantMap)));
        path_ = path;
        bus_.connect(portalService, path_, requestInterface, QStringLiteral("Response"), this,
                     SLOT(response(uint, QVariantMap)));
    }

    // An error reply and a Response can both lead here; the first one empties answer_, and later
    // ones return at once.
    void conclude(CameraAccessAnswer value) {
        if (!answer_)
            return;
        auto answer = std::move(answer_);
        // A moved-from std::function has an unspecified state, so it is cleared explicitly for the
        // test above to hold.
        answer_ = nullptr;
        bus_.disconnect(portalService, path_, requestInterface, QStringLiteral("Response"), this,
                        SLOT(response(uint, QVariantMap)));
        // Deletion is deferred because this runs inside the object's own slot or lambda. The
        // answer comes last and from a local, as it may destroy the permission object and this
        // request with it.
        deleteLater();
        answer(value);
    }

    QDBusConnection bus_;
    std::function<void(CameraAccessAnswer)> answer_;
    QString path_;
};

} // namespace

PortalCameraPermission::PortalCameraPermission(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {}

void PortalCameraPermission::requestAccess(std::function<void(CameraAccessAnswer)> answer) {
    // The parent owns the request: destroying the permission object drops a pending one
    // unanswered.
    auto* request = new AccessRequest(bus_, std::move(answer), this);
    request->start();
}

bool PortalCameraPermission::isCameraPresent() const {
    QDBusMessage get = QDBusMessage::createMethodCall(portalService, portalPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << cameraInterface << QStringLiteral("IsCameraPresent");
    // Holds the calling thread for up to 5000 ms.
    const QDBusMessage reply = bus_.call(get, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    // Properties.Get wraps its result in a D-Bus variant, which is unwrapped before the conversion
    // to bool.
    return reply.arguments().first().value<QDBusVariant>().variant().toBool();
}

} // namespace kestrivane::platform

#include "PortalCameraPermission.moc"
