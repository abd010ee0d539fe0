// "Scan screen" on a real X server (Xvfb): a window elsewhere on the screen shows a code, the
// scanner grabs every screen and reads it as a camera result.
#include "TestPictures.h"
#include "platform/camera/scripted/ScriptedCamera.h"
#include "scanner/DesktopSources.h"
#include "scanner/ScannerHosting.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QRasterWindow>
#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

// Keeps the static QML plugin linked in, so that the import in the component's source below can be
// resolved.
Q_IMPORT_QML_PLUGIN(Kestrivane_AuthenticatorPlugin)

namespace kestrivane::scanner {
namespace {

const std::string link = "kestrivaneauth://workspace-login?server_url=https%3A%2F%2Fbroker.example&challenge=screen";

// A window that shows a picture, as a browser shows the page with the code.
class PictureWindow : public QRasterWindow {
public:
    // The size is taken from the member, since the parameter has been moved from by then. Making
    // the window as large as the picture keeps the code from being cut off.
    explicit PictureWindow(QImage picture) : picture_(std::move(picture)) { resize(picture_.size()); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Painted first so that no part of the window is left with undefined content around or
        // behind the code.
        painter.fillRect(QRect(QPoint(0, 0), size()), Qt::white);
        painter.drawImage(0, 0, picture_);
    }

private:
    QImage picture_;
};

// Handles events until the condition holds or the time is up. The condition is checked once more
// at the end, so one that came true during the last pass still counts. A condition that is always
// false makes this a plain wait with events running.
template <typename Predicate>
bool runUntil(Predicate done, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// Gives null when no direct child has a matching class name, which the test asserts before using
// it.
QObject* cameraScannerOf(QObject* view) {
    for (QObject* child : view->children())
        if (QByteArray(child->metaObject()->className()).contains("CameraScanner"))
            return child;
    return nullptr;
}

TEST(ScreenScan, readsACodeShownInAnotherWindow) {
    // Grabbing needs a real screen with windows on it, so the test fails at once on another
    // platform plugin instead of reporting a misleading scan result.
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "run under an X server (Xvfb)";
    platform::CaptureScript noCamera;
    // With no camera, a code can only have been read from the screen.
    noCamera.device.reset();
    // The script is captured by value and every call makes new objects, since this test never
    // looks into the camera afterwards.
    setCameraBackendFactory([noCamera] {
        return CameraBackend{std::make_shared<platform::ScriptedCameraPermission>(platform::CameraAuthorization::authorized),
                             std::make_shared<platform::ScriptedCaptureStack>(noCamera)};
    });
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&engine);
    component.setData("import Kestrivane.Authenticator\nQRCodeScannerView {}", QUrl(QStringLiteral("qrc:/s.qml")));
    std::unique_ptr<QObject> view(component.create());
    ASSERT_TRUE(view) << component.errorString().toStdString();
    QSignalSpy codes(view.get(), SIGNAL(code(QString)));
    // Lets the view finish setting up its camera, which waits for the next turn of the event loop.
    QCoreApplication::processEvents();
    QObject* scanner = cameraScannerOf(view.get());
    ASSERT_TRUE(scanner);

    // Nothing on the screen yet: a note, no outcome.
    QMetaObject::invokeMethod(scanner, "scanScreen");
    // Waits for the flag and not for a signal, because a scan that finds nothing emits none.
    ASSERT_TRUE(runUntil([&] { return !scanner->property("capturingScreen").toBool(); }, 10000));
    EXPECT_EQ(scanner->property("sourceNote").toString(), notes::nothingOnScreen);
    EXPECT_EQ(codes.count(), 0);

    test::TestPictures pictures;
    PictureWindow window(QImage(pictures.qr("screen.png", link, {"-s", "4"})));
    // Away from the corner, so the code is found only if more than the area around the origin is
    // read.
    window.setPosition(300, 200);
    window.show();
    ASSERT_TRUE(runUntil([&] { return window.isExposed(); }, 5000));
    // An exposed window may not have its pixels on the server yet. These 300 ms let it paint
    // before the screen is grabbed.
    runUntil([] { return false; }, 300);

    QMetaObject::invokeMethod(scanner, "scanScreen");
    // The signal is the awaited outcome this time. On a timeout the note is printed, which tells
    // why no code was found.
    ASSERT_TRUE(runUntil([&] { return codes.count() > 0; }, 10000)) << scanner->property("sourceNote").toString().toStdString();
    EXPECT_EQ(codes.at(0).at(0).toString().toStdString(), link);
    setCameraBackendFactory(nullptr);
}

} // namespace
} // namespace kestrivane::scanner
