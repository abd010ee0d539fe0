// Camera permission inside a sandbox, against a camera portal of our own on the test session bus:
// each answer of AccessCamera and the portal's absence.
#include "platform/camera/linux/PortalCameraPermission.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <optional>

namespace kestrivane::platform {
namespace {

// org.freedesktop.portal.Camera as xdg-desktop-portal serves it: AccessCamera returns the request
// object's path (named after the caller and its handle_token) and later emits Response there.
class FakeCameraPortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Camera")
    Q_PROPERTY(bool IsCameraPresent READ isCameraPresent)

public:
    // An empty `response` makes AccessCamera fail with an error reply; a number is the code its
    // Response signal carries. The connection is a handle to the one the test registers the portal
    // on, so signals leave from the connection that owns the portal's name.
    FakeCameraPortal(QDBusConnection bus, std::optional<uint> response, bool present)
        : bus_(std::move(bus)), response_(response), present_(present) {}
    bool isCameraPresent() const { return present_; }
    // Atomic because the slot counts on the portal's thread while the test reads it from the main
    // thread.
    std::atomic<int> calls = 0;

public slots:
    QDBusObjectPath AccessCamera(const QVariantMap& options) {
        ++calls;
        // The error reply takes the place of the normal one, so the empty path returned below is
        // not sent.
        if (!response_) {
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotAllowed"),
                           QStringLiteral("Camera access is disabled"));
            return {};
        }
        // A caller ":1.42" becomes "1_42", since an object path allows neither colon nor dot. With
        // the token "t1" the path ends in request/1_42/t1, which the caller can work out before it
        // has the reply.
        QString sender = message().service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender + QLatin1Char('/') +
                             options.value(QStringLiteral("handle_token")).toString();
        // Captured by value with the path, as the slot has long returned when the timer fires. The
        // timer runs on the portal's thread, where this object lives.
        const uint code = *response_;
        // The user takes a moment to answer the prompt.
        QTimer::singleShot(50, this, [this, path, code] {
            QDBusMessage signal = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.Request"),
                                                             QStringLiteral("Response"));
            // The code must go out as an unsigned integer followed by a string-to-variant map,
            // even an empty one: a receiver's slot is matched by these argument types.
            signal << code << QVariantMap{};
            bus_.send(signal);
        });
        return QDBusObjectPath(path);
    }

private:
    QDBusConnection bus_;
    std::optional<uint> response_;
    bool present_;
};

// One row of the table. The name is also the test's suffix and the name of the bus connection, so
// it has to be unique and made of letters, digits and underscores.
struct PortalCase {
    const char* name;
    // When false, neither object nor service name is registered and `response` plays no part.
    bool portalRuns;
    std::optional<uint> response; // nullopt: NotAllowed
    CameraAccessAnswer expected;
};

void PrintTo(const PortalCase& c, std::ostream* out) { *out << c.name; }

class CameraPortal : public testing::TestWithParam<PortalCase> {};

TEST_P(CameraPortal, answersAccessCamera) {
    const PortalCase& c = GetParam();
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run inside scripts/with-test-services";
    // A second connection, apart from the shared sessionBus(), gives the portal a bus name of its
    // own, as another process would have.
    QDBusConnection portalBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QString::fromLatin1(c.name));
    // On a thread of its own, as the portal is a process of its own: a blocking call from the
    // app's thread is answered meanwhile.
    QThread portalThread;
    portalThread.start();
    FakeCameraPortal portal(portalBus, c.response, true);
    // Moved before it is registered, so that even the first call is run on the portal's thread.
    portal.moveToThread(&portalThread);
    if (c.portalRuns) {
        // The object comes before the service name: whoever sees the name on the bus finds the
        // object already there.
        ASSERT_TRUE(portalBus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                                             QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
        ASSERT_TRUE(portalBus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    }

    {
        PortalCameraPermission permission;
        EXPECT_EQ(permission.status(), CameraAuthorization::notDetermined) << "known only by asking";
        // The fake is built with a camera present in every row, so false can only come from the
        // portal's absence.
        EXPECT_EQ(permission.isCameraPresent(), c.portalRuns);
        std::optional<CameraAccessAnswer> answer;
        int answers = 0;
        permission.requestAccess([&](CameraAccessAnswer a) {
            answer = a;
            ++answers;
        });
        QElapsedTimer timer;
        timer.start();
        // The answer is delivered through this thread's event loop, so the test pumps events
        // instead of sleeping. Ten seconds is only a bound; the loop ends with the first answer.
        while (!answer && timer.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_TRUE(answer) << "no answer";
        EXPECT_EQ(*answer, c.expected);
        QElapsedTimer more;
        more.start();
        // Three times the prompt's 50 ms, so a late second answer would still be counted.
        while (more.elapsed() < 150)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_EQ(answers, 1);
        // Reading IsCameraPresent does not count, only AccessCamera does. The refused call of
        // not_allowed counts too, as the slot increments before it looks at the response.
        EXPECT_EQ(portal.calls, c.portalRuns ? 1 : 0);
    }
    portalBus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
    portalBus.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
    QDBusConnection::disconnectFromBus(QString::fromLatin1(c.name));
    // The thread must have ended before the locals go: destroying a running QThread aborts the
    // program, and the portal may be destroyed from here only once its own thread is finished.
    portalThread.quit();
    portalThread.wait();
}

// Codes 1 and 2 both count as refused, while an error reply and a missing portal both count as
// denied. The 0 in no_portal is never sent.
INSTANTIATE_TEST_SUITE_P(Table, CameraPortal,
                         testing::Values(PortalCase{"granted", true, 0u, CameraAccessAnswer::granted},
                                         PortalCase{"refused_in_the_prompt", true, 1u, CameraAccessAnswer::refused},
                                         PortalCase{"prompt_ended_otherwise", true, 2u, CameraAccessAnswer::refused},
                                         PortalCase{"not_allowed", true, std::nullopt, CameraAccessAnswer::denied},
                                         PortalCase{"no_portal", false, 0u, CameraAccessAnswer::denied}),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace kestrivane::platform

#include "PortalCameraPermissionTests.moc"
