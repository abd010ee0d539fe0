// Renders the scanner to PNG files for a person to look at: the live picture of a camera (the
// test camera, replaying a phone that shows an enrolment code), a camera the system refuses, no
// camera with a note from an image that held no code, and the camera-only scanner. Run under
// Xvfb (scripts/scanner-screenshots): a video element draws nothing offscreen.
#include "FakeCamera.h"
#include "TestPictures.h"
#include "platform/camera/linux/DeviceNodeCameraPermission.h"
#include "platform/camera/qt/QtCaptureStack.h"
#include "platform/camera/scripted/ScriptedCamera.h"
#include "scanner/ScannerHosting.h"
#include "platform/keychain/memory/MemoryKeychain.h"
#include "vault/KeychainTokenStore.h"
#include "vault/TokenStore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <functional>
#include <iostream>

Q_IMPORT_QML_PLUGIN(Kestrivane_AuthenticatorPlugin)

using namespace kestrivane;

namespace {

void settle(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// A phone held up to the webcam, its screen showing the code, in a dim room. Out of focus, the
// code is not read yet and the scanner goes on scanning, as it does while the camera focuses.
QImage phoneInFrontOfCamera(test::TestPictures& pictures) {
    pictures.qr("phone.png",
                "kestrivaneauth://device-enrolment?server_url=https%3A%2F%2Fbroker.example&"
                "token=t0k3n&attestation_challenge=Y2hhbGxlbmdl",
                {"-s", "7"});
    const QImage code(pictures.convert({"phone.png", "-blur", "0x9", "phone-blurred.png"}));
    QImage frame(1280, 720, QImage::Format_RGB32);
    QPainter painter(&frame);
    QLinearGradient room(0, 0, 1280, 720);
    room.setColorAt(0, QColor(0x3a, 0x34, 0x2e));
    room.setColorAt(1, QColor(0x16, 0x18, 0x1c));
    painter.fillRect(frame.rect(), room);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect phone(640 - 230, 40, 460, 660);
    painter.setBrush(QColor(0x10, 0x10, 0x12));
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(phone, 48, 48);
    painter.setBrush(QColor(0xf6, 0xf6, 0xf4));
    painter.drawRoundedRect(phone.adjusted(18, 18, -18, -18), 34, 34);
    painter.drawImage(640 - code.width() / 2, 370 - code.height() / 2, code);
    return frame;
}

struct Scene {
    const char* file;
    QSize size;
    std::function<scanner::CameraBackend()> backend;
    bool desktopSources = true;
    // Given the scanner element, or for the add-token form the form itself.
    std::function<void(QObject* view, test::TestPictures&)> prepare;
    bool addTokenForm = false;
};

QObject* childOfClass(QObject* root, const char* className) {
    for (QObject* child : root->findChildren<QObject*>())
        if (QByteArray(child->metaObject()->className()).contains(className))
            return child;
    return nullptr;
}

// With KESTRIVANE_SCANNER_HOLD_MS set, each scene stays on screen that long after its picture,
// so that it can be looked at through the accessibility layer.
vault::TokenStore* store = nullptr;

bool render(const Scene& scene, const QDir& out, test::TestPictures& pictures) {
    scanner::setCameraBackendFactory(scene.backend);
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&engine);
    // The sheet's frame around the scanner: a title and Cancel above it, as the screen presents it.
    // The scanner as the Sign in tab's sheet shows it (its page: title, "Cancel", the scanner), or
    // the add-token form whose own scan sheet the scene opens.
    const QByteArray sheet = QByteArray(R"(
import QtQuick
import Kestrivane.Authenticator
Window {
    visible: true
    color: Theme.background
    property alias scanner: page.scanner
    QRScannerPage { id: page; anchors.fill: parent; title: "Scan Kestrivane QR"; scanner.desktopSources: )") +
                             (scene.desktopSources ? "true" : "false") + " } }";
    const QByteArray form = R"(
import QtQuick
import Kestrivane.Authenticator
Window {
    visible: true
    color: Theme.background
    property alias scanner: form
    AddTokenView { id: form; anchors.fill: parent }
})";
    component.setData(scene.addTokenForm ? form : sheet, QUrl(QStringLiteral("qrc:/scene.qml")));
    std::unique_ptr<QObject> root(component.create());
    auto* window = qobject_cast<QQuickWindow*>(root.get());
    if (!window) {
        std::cerr << component.errorString().toStdString() << '\n';
        return false;
    }
    window->resize(scene.size);
    settle(400);
    QObject* view = root->property("scanner").value<QObject*>();
    if (scene.addTokenForm)
        QQmlProperty::write(view, QStringLiteral("store"), QVariant::fromValue(store));
    if (scene.prepare)
        scene.prepare(view, pictures);
    settle(1200);
    const QString file = out.filePath(QString::fromLatin1(scene.file));
    const bool saved = window->grabWindow().save(file);
    std::cout << (saved ? "wrote " : "could not write ") << file.toStdString() << std::endl;
    settle(qEnvironmentVariableIntValue("KESTRIVANE_SCANNER_HOLD_MS"));
    root.reset();
    settle(400);
    scanner::setCameraBackendFactory(nullptr);
    return saved;
}

} // namespace

int main(int argc, char** argv) {
    platform::pinGStreamerMediaBackend();
    test::registerFakeCameraInProcess();
    QGuiApplication application(argc, argv);
    const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs/screenshots"));
    QDir().mkpath(out.path());
    test::TestPictures pictures;
    test::setFakeCameraPicture(phoneInFrontOfCamera(pictures));

    const auto real = [] {
        return scanner::CameraBackend{std::make_shared<platform::DeviceNodeCameraPermission>(),
                                      std::make_shared<platform::QtCaptureStack>()};
    };
    const auto scripted = [](platform::CameraAuthorization status, platform::CaptureScript script) {
        return [status, script] {
            return scanner::CameraBackend{std::make_shared<platform::ScriptedCameraPermission>(status),
                                          std::make_shared<platform::ScriptedCaptureStack>(script)};
        };
    };
    platform::CaptureScript noCamera;
    noCamera.device.reset();

    const QSize sheet(420, 720), wide(960, 600);
    auto keychain = std::make_shared<platform::MemoryKeychain>();
    vault::TokenStore tokens(std::make_unique<vault::KeychainTokenStore>(keychain));
    store = &tokens;
    // The disabled camera first: the accessibility test looks at it while it is held on screen.
    const std::vector<Scene> scenes = {
        {"scanner-camera-disabled.png", sheet, scripted(platform::CameraAuthorization::denied, {}), true, nullptr},
        {"scanner-live-camera.png", sheet, real, true, nullptr},
        {"scanner-live-camera-wide.png", wide, real, true, nullptr},
        {"scanner-no-camera-no-code-in-image.png", sheet, scripted(platform::CameraAuthorization::authorized, noCamera), true,
         [](QObject* view, test::TestPictures& p) {
             const QString blank = p.convert({"-size", "300x300", "xc:white", "blank.png"});
             QObject* cameraScanner = nullptr;
             for (QObject* child : view->children())
                 if (QByteArray(child->metaObject()->className()).contains("CameraScanner"))
                     cameraScanner = child;
             QMetaObject::invokeMethod(cameraScanner, "scanFile", Q_ARG(QUrl, QUrl::fromLocalFile(blank)));
         }},
        {"scanner-camera-only.png", sheet, real, false, nullptr},
        {"add-token-scan.png", sheet, real, true,
         [](QObject* form, test::TestPictures&) {
             QMetaObject::invokeMethod(form->property("scanButton").value<QObject*>(), "clicked");
         },
         true},
        {"add-token-scan-not-otpauth.png", sheet, scripted(platform::CameraAuthorization::authorized, noCamera), true,
         [](QObject* form, test::TestPictures& p) {
             QMetaObject::invokeMethod(form->property("scanButton").value<QObject*>(), "clicked");
             settle(600);
             QObject* scanner = childOfClass(form->property("scanSheet").value<QObject*>(), "CameraScanner");
             if (scanner)
                 QMetaObject::invokeMethod(scanner, "scanFile",
                                           Q_ARG(QUrl, QUrl::fromLocalFile(p.qr("web.png", "https://example.com/login", {"-s", "5"}))));
         },
         true},
        {"scanner-open-image.png", wide, scripted(platform::CameraAuthorization::denied, {}), true,
         [](QObject* view, test::TestPictures&) {
             if (QObject* dialog = view->findChild<QObject*>(QStringLiteral("imageDialog")))
                 QMetaObject::invokeMethod(dialog, "open");
         }},
    };
    bool ok = true;
    for (const Scene& scene : scenes)
        ok = render(scene, out, pictures) && ok;
    return ok ? 0 : 1;
}
