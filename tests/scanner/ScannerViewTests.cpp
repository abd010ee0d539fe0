// QRCodeScannerView as a screen hosts it: its two signals over the scripted camera, the camera's
// failure with and without the desktop sources, and the image sources.
#include "TestPictures.h"
#include "platform/camera/scripted/ScriptedCamera.h"
#include "scanner/DesktopSources.h"
#include "scanner/ScannerHosting.h"
#include "scanner/ScannerMessages.h"

#include <QElapsedTimer>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QSignalSpy>
#include <QUrl>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

// Refers to the statically linked plugin so that the linker keeps it; without this the QML import
// of the module would not resolve.
Q_IMPORT_QML_PLUGIN(Kestrivane_AuthenticatorPlugin)

namespace kestrivane::scanner {
namespace {

using platform::CameraAuthorization;
using platform::RecognisedObject;

// Kept as std::string, the type the recognised objects carry, and converted to QString where it is
// compared with a signal's argument.
const std::string link = "kestrivaneauth://workspace-login?server=https%3A%2F%2Fbroker.example&opaque=view";

// Creates the real QML view over the scripted camera and runs it through its setup, so a test
// starts with the camera running or already failed. The constructor's order matters: factory
// first, then the view, then the spies, then one turn of the event loop.
struct ViewHarness {
    explicit ViewHarness(CameraAuthorization status, bool desktopSources = true, platform::CaptureScript script = {})
        : permission(std::make_shared<platform::ScriptedCameraPermission>(status))
        , stack(std::make_shared<platform::ScriptedCaptureStack>(std::move(script))) {
        // Must be in place before the view sets up its camera. The lambda hands out the harness's
        // own permission and stack, so the test can script and inspect the very objects the view
        // uses.
        setCameraBackendFactory([this] { return CameraBackend{permission, stack}; });
        engine.addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(&engine);
        // The flag is pasted into the source as a literal, giving for example "desktopSources:
        // true }", so it has its value from the view's creation on.
        component.setData(QByteArray("import Kestrivane.Authenticator\nQRCodeScannerView { width: 400; height: 600; "
                                     "desktopSources: ") +
                              (desktopSources ? "true" : "false") + " }",
                          QUrl(QStringLiteral("qrc:/test.qml")));
        // create() gives ownership to the caller, so the view lives until reset() or the end of
        // the harness.
        view.reset(component.create());
        // A constructor cannot use the ASSERT macros, which return from the function, so the QML
        // errors are recorded as a plain failure.
        if (!view)
            ADD_FAILURE() << component.errorString().toStdString();
        // The spies are attached before the event loop turns, because a denied camera reports its
        // failure during that turn and the signal would otherwise be missed.
        codes = std::make_unique<QSignalSpy>(view.get(), SIGNAL(code(QString)));
        failures = std::make_unique<QSignalSpy>(view.get(), SIGNAL(failure(QString)));
        // The camera is set up on the next turn of the event loop.
        EXPECT_TRUE(stack->calls().empty());
        QCoreApplication::processEvents();
        // The factory is global and its lambda holds this, so it is cleared as soon as the setup
        // has used it and cannot outlive the harness.
        setCameraBackendFactory(nullptr);
    }

    QObject* scanner() const { return view->findChild<QObject*>(QString(), Qt::FindDirectChildrenOnly); }
    // A name the view does not have reads as an empty string, not as an error.
    QString property(const char* name) const { return QQmlProperty::read(view.get(), QString::fromLatin1(name)).toString(); }
    // Reads the file (on a worker) and waits for the result to come back.
    void scanFile(const QUrl& url) {
        // The call by name runs directly, being on the scanner's own thread. The wait below relies
        // on "reading" being set by the time it returns.
        QObject* scanner = cameraScanner();
        QMetaObject::invokeMethod(scanner, "scanFile", Q_ARG(QUrl, url));
        QElapsedTimer timer;
        timer.start();
        // The worker's result comes back through this thread's event loop, so sleeping here would
        // never see it. Ten seconds bound the wait, and the check after the loop turns a timeout
        // into a failure.
        while (scanner->property("reading").toBool() && timer.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_FALSE(scanner->property("reading").toBool());
    }
    // Matches part of the class name, since a type defined in QML can have a generated suffix.
    // Looks at direct children only and gives null when none matches.
    QObject* cameraScanner() const {
        for (QObject* child : view->children())
            if (QByteArray(child->metaObject()->className()).contains("CameraScanner"))
                return child;
        return nullptr;
    }
    // Turns the recorded emissions into a list of their first arguments, so that one comparison
    // checks both how many there were and what they said.
    std::vector<QString> emitted(QSignalSpy& spy) const {
        std::vector<QString> out;
        for (const QList<QVariant>& call : spy)
            out.push_back(call.at(0).toString());
        return out;
    }

    std::shared_ptr<platform::ScriptedCameraPermission> permission;
    std::shared_ptr<platform::ScriptedCaptureStack> stack;
    // Declared before the view and the spies, so it is destroyed after them; QML objects must not
    // outlive their engine.
    QQmlEngine engine;
    std::unique_ptr<QObject> view;
    std::unique_ptr<QSignalSpy> codes;
    std::unique_ptr<QSignalSpy> failures;
};

TEST(ScannerView, cameraCodeIsEmittedOnce) {
    ViewHarness harness(CameraAuthorization::authorized);
    ASSERT_TRUE(harness.view);
    EXPECT_TRUE(harness.stack->isRunning());
    // Three codes reach the view in two deliveries, and only the first of them may come out as a
    // signal.
    harness.stack->deliver({{RecognisedObject::Kind::qrCode, link}, {RecognisedObject::Kind::qrCode, "second"}});
    harness.stack->deliver({{RecognisedObject::Kind::qrCode, "later"}});
    EXPECT_EQ(harness.emitted(*harness.codes), std::vector<QString>{QString::fromStdString(link)});
    EXPECT_EQ(harness.failures->count(), 0);
    EXPECT_FALSE(harness.stack->isRunning());
}

TEST(ScannerView, destroyingTheViewStopsTheCamera) {
    ViewHarness harness(CameraAuthorization::authorized);
    ASSERT_TRUE(harness.stack->isRunning());
    // The harness keeps its own share of the stack, so the stack can still be asked after the view
    // is gone.
    harness.view.reset();
    EXPECT_FALSE(harness.stack->isRunning());
}

TEST(ScannerView, cameraOnlyFailureIsTheOutcome) {
    // With the desktop sources off, the camera is the only way to get a code, so its failure ends
    // the scan and is emitted.
    ViewHarness harness(CameraAuthorization::denied, false);
    // Only the pointer is passed on, so the message constants have to be null-terminated.
    EXPECT_EQ(harness.emitted(*harness.failures), std::vector<QString>{QString::fromUtf8(messages::accessDisabled.data())});
    EXPECT_EQ(harness.codes->count(), 0);
}

TEST(ScannerView, withDesktopSourcesACameraFailureShowsAndImagesStillScan) {
    ViewHarness harness(CameraAuthorization::authorized, true, platform::CaptureScript{.device = std::nullopt, .inputError = std::nullopt, .acceptsInput = true, .acceptsOutput = true});
    // The missing camera is shown as a message in the view and not emitted, because a picture can
    // still supply the code.
    EXPECT_EQ(harness.failures->count(), 0);
    EXPECT_EQ(harness.property("cameraMessage"), QString::fromUtf8(messages::noCamera.data()));

    test::TestPictures pictures;
    // A valid picture without a code, which tests finding nothing as opposed to failing to read
    // the file.
    const QString empty = pictures.convert({"-size", "300x300", "xc:white", "blank.png"});
    harness.scanFile(QUrl::fromLocalFile(empty));
    EXPECT_EQ(harness.property("sourceNote"), notes::nothingInImage);
    EXPECT_EQ(harness.codes->count(), 0) << "finding nothing is no outcome";

    // A remote address is turned down with a note of its own and, like the blank picture, leaves
    // the scan open for the next attempt.
    harness.scanFile(QUrl(QStringLiteral("https://example.com/code.png")));
    EXPECT_EQ(harness.property("sourceNote"), notes::notLocal);

    const QString code = pictures.qr("code.png", link, {"-s", "6"});
    harness.scanFile(QUrl::fromLocalFile(code));
    // The same file again, now that the scan is complete: the code must not be emitted a second
    // time.
    harness.scanFile(QUrl::fromLocalFile(code));
    EXPECT_EQ(harness.emitted(*harness.codes), std::vector<QString>{QString::fromStdString(link)});
    EXPECT_EQ(harness.failures->count(), 0);
}

TEST(ScannerView, anImageCodeStopsARunningCamera) {
    ViewHarness harness(CameraAuthorization::authorized);
    ASSERT_TRUE(harness.stack->isRunning());
    test::TestPictures pictures;
    harness.scanFile(QUrl::fromLocalFile(pictures.qr("code.png", link, {"-s", "6"})));
    EXPECT_EQ(harness.codes->count(), 1);
    EXPECT_FALSE(harness.stack->isRunning());
    // Pictures and camera share one outcome. The image already supplied it, so an object the
    // camera delivers afterwards changes nothing.
    harness.stack->deliver({{RecognisedObject::Kind::qrCode, "camera too late"}});
    EXPECT_EQ(harness.codes->count(), 1);
}

// Each block has its own view, because a code completes the scan it belongs to. The camera is
// denied in all of them, so a code can only have come from the picture.
TEST(ScannerView, pastedAndDroppedPicturesAreRead) {
    test::TestPictures pictures;
    const QString file = pictures.qr("code.png", link, {"-s", "6"});
    const auto waitForReading = [](QObject* scanner) {
        QElapsedTimer timer;
        timer.start();
        // The same bounded wait as in scanFile(), needed here because these calls do not go
        // through it.
        while (scanner->property("reading").toBool() && timer.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    };
    {
        ViewHarness harness(CameraAuthorization::denied);
        // The text comes first, while the scan is still open. It yields nothing, so the same view
        // can then take the picture that replaces it on the clipboard.
        QGuiApplication::clipboard()->setText(QStringLiteral("otpauth://not-a-picture"));
        QMetaObject::invokeMethod(harness.cameraScanner(), "scanClipboard");
        waitForReading(harness.cameraScanner());
        EXPECT_EQ(harness.codes->count(), 0) << "pasted text is not a scanned code";
        QGuiApplication::clipboard()->setImage(QImage(file));
        QMetaObject::invokeMethod(harness.cameraScanner(), "scanClipboard");
        waitForReading(harness.cameraScanner());
        EXPECT_EQ(harness.emitted(*harness.codes), std::vector<QString>{QString::fromStdString(link)});
    }
    {
        ViewHarness harness(CameraAuthorization::denied);
        QFile png(file);
        ASSERT_TRUE(png.open(QIODevice::ReadOnly));
        // The list of addresses is empty, so the code must come from the raw bytes of the dropped
        // picture.
        QMetaObject::invokeMethod(harness.cameraScanner(), "scanDrop", Q_ARG(QList<QUrl>, {}), Q_ARG(QByteArray, png.readAll()));
        waitForReading(harness.cameraScanner());
        EXPECT_EQ(harness.emitted(*harness.codes), std::vector<QString>{QString::fromStdString(link)});
    }
    {
        ViewHarness harness(CameraAuthorization::denied);
        // The reverse case: an address but no bytes. As the address is remote there is nothing to
        // read, and the user gets a note.
        QMetaObject::invokeMethod(harness.cameraScanner(), "scanDrop",
                                  Q_ARG(QList<QUrl>, {QUrl(QStringLiteral("https://example.com/code.png"))}),
                                  Q_ARG(QByteArray, QByteArray()));
        waitForReading(harness.cameraScanner());
        EXPECT_EQ(harness.property("sourceNote"), notes::notLocal);
        EXPECT_EQ(harness.codes->count(), 0);
    }
}

TEST(DesktopSources, mimeDataTakesPicturesAndLocalFilesOnly) {
    test::TestPictures pictures;
    const QString file = pictures.qr("code.png", link, {"-s", "6"});
    QMimeData image;
    image.setImageData(QImage(file));
    EXPECT_EQ(scanMimeData(image).text, link);

    QMimeData files;
    // The remote address stands first on purpose: it has to be passed over, not end the search
    // before the local file.
    files.setUrls({QUrl(QStringLiteral("https://example.com/x.png")), QUrl::fromLocalFile(file)});
    EXPECT_EQ(scanMimeData(files).text, link);

    QMimeData remote;
    // With no local file beside it, the same remote address becomes the reason given in the note.
    remote.setUrls({QUrl(QStringLiteral("https://example.com/x.png"))});
    EXPECT_EQ(scanMimeData(remote).note, notes::notLocal);

    QMimeData text;
    text.setText(QString::fromStdString(link));
    EXPECT_FALSE(scanMimeData(text).text) << "text is not read as if it were a scanned code";

    QFile png(file);
    ASSERT_TRUE(png.open(QIODevice::ReadOnly));
    EXPECT_EQ(scanImageData(png.readAll()).text, link);
    // Bytes that do not decode as a picture give a result without text, not an exception.
    EXPECT_FALSE(scanImageData("not an image").text);
}

} // namespace
} // namespace kestrivane::scanner
