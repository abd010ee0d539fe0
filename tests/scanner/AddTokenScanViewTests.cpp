// The add-token form's "Scan QR code": the scanner opens in a sheet over the form, and the code it
// reads takes the Import URI path, or shows the form's message for text that is no otpauth link.
#include "TestPictures.h"
#include "platform/camera/scripted/ScriptedCamera.h"
#include "platform/keychain/memory/MemoryKeychain.h"
#include "scanner/ScannerHosting.h"
#include "vault/KeychainTokenStore.h"
#include "vault/TokenStore.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <gtest/gtest.h>

namespace kestrivane::ui {
namespace {

// Pumps the event loop until the predicate holds or the time in milliseconds is up. The predicate
// runs once more for the result, so it must give the same answer when asked again after success.
template <typename Predicate>
bool runUntil(Predicate done, int ms = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// Searches the whole tree below root and returns the first match, or null. The name is matched as
// a substring because the QML engine appends a generated suffix to the class names of QML types.
QObject* childOfClass(QObject* root, const char* className) {
    for (QObject* child : root->findChildren<QObject*>())
        if (QByteArray(child->metaObject()->className()).contains(className))
            return child;
    return nullptr;
}

// Hosts the form in a real window, backed by a memory keychain. Tests must check that form is not
// null before they use it, since a QML error leaves it unset.
struct FormHarness {
    FormHarness() : keychain(std::make_shared<platform::MemoryKeychain>()), store(std::make_unique<vault::KeychainTokenStore>(keychain)) {
        // No camera here: the scanner offers the screen and image files.
        scanner::setCameraBackendFactory([] {
            platform::CaptureScript noCamera;
            // Removes the device while permission stays authorized, so the scanner meets a missing
            // camera and not a refusal.
            noCamera.device.reset();
            return scanner::CameraBackend{
                std::make_shared<platform::ScriptedCameraPermission>(platform::CameraAuthorization::authorized),
                std::make_shared<platform::ScriptedCaptureStack>(std::move(noCamera))};
        });
        engine.addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(&engine);
        // The alias publishes the inner form as a property of the window, which is how it is
        // fetched below.
        component.setData("import QtQuick\nimport Kestrivane.Authenticator\n"
                          "Window { width: 420; height: 720; visible: true\n"
                          "  property alias form: form\n"
                          "  AddTokenView { id: form; anchors.fill: parent } }",
                          QUrl(QStringLiteral("qrc:/form.qml")));
        window.reset(component.create());
        if (!window) {
            // The ASSERT macros return from the function and cannot be used in a constructor, so
            // the failure is recorded and the constructor left by hand.
            ADD_FAILURE() << component.errorString().toStdString();
            return;
        }
        form = window->property("form").value<QObject*>();
        QQmlProperty::write(form, QStringLiteral("store"), QVariant::fromValue(&store));
    }
    // The factory is set outside this object and would otherwise stay in place for later tests in
    // the process.
    ~FormHarness() { scanner::setCameraBackendFactory(nullptr); }

    // Opens the scan sheet, reads `file` through "Open image…"'s path and waits for the sheet.
    void scan(const QString& file) {
        // The form (with its sheet) may be gone once the token is added.
        QPointer<QObject> sheet = form->property("scanSheet").value<QObject*>();
        // Emits the button's signal by name, which runs its handler without needing a mouse
        // position.
        QMetaObject::invokeMethod(form->property("scanButton").value<QObject*>(), "clicked");
        ASSERT_TRUE(runUntil([&] { return sheet->property("opened").toBool(); }));
        QObject* scanner = nullptr;
        // The predicate also stores what it finds: the scanner may appear some time after the
        // sheet reports itself open, so it is looked up again in every round.
        ASSERT_TRUE(runUntil([&] { return (scanner = childOfClass(sheet, "CameraScanner")) != nullptr; }));
        QCoreApplication::processEvents();
        QMetaObject::invokeMethod(scanner, "scanFile", Q_ARG(QUrl, QUrl::fromLocalFile(file)));
        // A sheet deleted together with the form turns the QPointer null and counts as closed. A
        // failed assertion leaves this helper but not the calling test, which goes on to its own
        // checks.
        ASSERT_TRUE(runUntil([&] { return !sheet || !sheet->property("visible").toBool(); })) << "the scan sheet stays open";
    }

    // Member order matters. The store is built from the keychain, and destruction runs in reverse,
    // so the window goes before the engine that created it and before the store its form points
    // to.
    std::shared_ptr<platform::MemoryKeychain> keychain;
    vault::TokenStore store;
    QQmlEngine engine;
    std::unique_ptr<QObject> window;
    QObject* form = nullptr;
};

TEST(AddTokenScan, anOtpauthCodeAddsTheToken) {
    FormHarness harness;
    ASSERT_TRUE(harness.form);
    int done = 0;
    // Connected by signature string because the signal is declared in QML and has no C++ member to
    // point to.
    QObject::connect(harness.form, SIGNAL(done()), harness.form, SLOT(deleteLater())); // as the sheet closes it
    // Counts the form's destruction, not its signal, so the wait below ends when the form is
    // really gone. From then on harness.form dangles and the test reads the store alone.
    QObject::connect(harness.form, &QObject::destroyed, [&] { ++done; });
    test::TestPictures pictures;
    harness.scan(pictures.qr("token.png", "otpauth://totp/Example:mara@example.com?secret=JBFHX9CSUMMI2IFV&issuer=Example",
                             {"-s", "5"}));
    ASSERT_TRUE(runUntil([&] { return done == 1; })) << "the form did not finish";
    ASSERT_EQ(harness.store.tokens().size(), 1u);
    EXPECT_EQ(harness.store.tokens()[0].issuer, "Example");
}

TEST(AddTokenScan, otherTextShowsTheFormsMessage) {
    FormHarness harness;
    ASSERT_TRUE(harness.form);
    test::TestPictures pictures;
    harness.scan(pictures.qr("web.png", "https://example.com/login", {"-s", "5"}));
    // The message is read from the text item itself, so this checks what the form displays.
    EXPECT_EQ(harness.form->property("errorText").value<QObject*>()->property("text").toString(),
              QStringLiteral("The QR code does not contain an otpauth:// link."));
    EXPECT_TRUE(harness.store.tokens().empty());
}

} // namespace
} // namespace kestrivane::ui
