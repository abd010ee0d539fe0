// "Scan screen" through the screenshot portal (Wayland), against a portal of our own on the test
// session bus: the picture it writes is read, and removed once read.
#include "TestPictures.h"
#include "scanner/DesktopSources.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <gtest/gtest.h>

namespace kestrivane::scanner {
namespace {

const std::string link = "kestrivaneauth://workspace-login?server_url=https%3A%2F%2Fbroker.example&challenge=wayland";

// org.freedesktop.portal.Screenshot: writes the desktop's picture to a file in the user's folders
// and answers with its URI.
class FakeScreenshotPortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Screenshot")

public:
    // The picture is the path announced in the answer, and the response is the code sent with it,
    // where 0 stands for success in the portal protocol.
    FakeScreenshotPortal(QDBusConnection bus, QString picture, uint response)
        : bus_(std::move(bus)), picture_(std::move(picture)), response_(response) {}
    // Written on the portal's thread and read on the test's, hence atomic. It starts as true so
    // that a portal that was never called fails the check for a silent capture.
    std::atomic<bool> interactive = true;

public slots:
    // Follows the portal's two-step protocol: the call returns the path of a request at once, and
    // the result arrives later as a Response signal on that path.
    QDBusObjectPath Screenshot(const QString&, const QVariantMap& options) {
        // A missing option counts as interactive, so the caller has to pass false explicitly to
        // satisfy the test.
        interactive = options.value(QStringLiteral("interactive"), true).toBool();
        // The request path is built from the caller's bus name and token, so that the caller can
        // work it out and subscribe before calling. A sender ":1.42" with the token "t" becomes
        // "1_42" and gives a path ending in "/request/1_42/t".
        QString sender = message().service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender + QLatin1Char('/') +
                             options.value(QStringLiteral("handle_token")).toString();
        // The delay lets the method's reply go out before the signal. With this as context the
        // lambda runs on the portal's thread.
        QTimer::singleShot(30, this, [this, path] {
            QDBusMessage signal = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.Request"),
                                                             QStringLiteral("Response"));
            // The address is sent with a failing response as well, so the receiver has to go by
            // the response code and not by the presence of a picture.
            signal << response_ << QVariantMap{{QStringLiteral("uri"), QUrl::fromLocalFile(picture_).toString()}};
            bus_.send(signal);
        });
        return QDBusObjectPath(path);
    }

private:
    QDBusConnection bus_;
    QString picture_;
    uint response_;
};

// What one capture reported. If both members are empty, no answer came within the time limit.
struct PortalRun {
    std::optional<QList<QImage>> captured;
    std::optional<QString> failed;
};

// Puts the portal on the session bus, runs one capture against it and takes everything down again,
// so that the next test can register the same names.
PortalRun capture(const QString& picture, uint response, bool& interactive) {
    // A named connection of its own gives the portal a separate identity on the bus, apart from
    // the connection the tests check.
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("screenshot-portal"));
    QThread thread;
    thread.start();
    FakeScreenshotPortal portal(bus, picture, response);
    // With its own thread the portal can answer even while the test's thread is blocked in a call.
    // It is moved before being registered, so no call can reach it on the wrong thread.
    portal.moveToThread(&thread);
    EXPECT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                                   QDBusConnection::ExportAllSlots));
    // The name is claimed after the object is in place, so whoever sees the service also finds the
    // object behind it.
    EXPECT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));

    PortalRun run;
    {
        // The inner scope ends the capture before the portal is taken down, and before the result
        // its lambdas write to is returned.
        ScreenCapture screen(nullptr, ScreenCapture::Method::screenshotPortal);
        QObject::connect(&screen, &ScreenCapture::captured, [&](const QList<QImage>& s) { run.captured = s; });
        QObject::connect(&screen, &ScreenCapture::failed, [&](const QString& note) { run.failed = note; });
        screen.start();
        QElapsedTimer timer;
        timer.start();
        while (!run.captured && !run.failed && timer.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    interactive = portal.interactive;
    bus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
    bus.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
    QDBusConnection::disconnectFromBus(QStringLiteral("screenshot-portal"));
    // The thread is stopped and joined before the portal and the thread object are destroyed; a
    // QThread must not be destroyed while it runs.
    thread.quit();
    thread.wait();
    return run;
}

TEST(ScreenshotPortal, readsThePictureAndRemovesIt) {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run inside scripts/with-test-services";
    test::TestPictures pictures;
    pictures.qr("code.png", link, {"-s", "3"});
    // Places the code at 1500, 700 on a grey 1920 by 1080 desktop, so the whole picture has to be
    // searched. The spaces in the file name check that the path survives its trip through the
    // address.
    const QString screenshot =
        pictures.convert({"-size", "1920x1080", "xc:#eeeeee", "code.png", "-geometry", "+1500+700", "-composite",
                          "Screenshot from today.png"});
    bool interactive = true;
    const PortalRun run = capture(screenshot, 0, interactive);
    ASSERT_TRUE(run.captured) << run.failed.value_or(QStringLiteral("no answer")).toStdString();
    EXPECT_FALSE(interactive) << "no dialog: the whole desktop is taken";
    // The captured pictures are in memory, so they can be searched although the file is expected
    // to be gone.
    EXPECT_EQ(scanPictures(*run.captured, notes::nothingOnScreen).text, link);
    EXPECT_FALSE(QFile::exists(screenshot)) << "the portal's picture is removed once read";
}

TEST(ScreenshotPortal, aCancelledScreenshotIsANote) {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run inside scripts/with-test-services";
    test::TestPictures pictures;
    bool interactive = true;
    // In the portal protocol 1 means that the user cancelled. The file behind the path does not
    // exist, so trying to read it could not produce a picture either.
    const PortalRun run = capture(pictures.path("never-written.png"), 1, interactive);
    ASSERT_TRUE(run.failed);
    // A cancelled capture comes back through failed() with a note, so the scanner can show it and
    // let the user try again.
    EXPECT_EQ(*run.failed, notes::screenUnavailable);
}

} // namespace
} // namespace kestrivane::scanner

#include "ScreenshotPortalTests.moc"
