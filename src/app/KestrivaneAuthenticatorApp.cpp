#include "app/KestrivaneAuthenticatorApp.h"

#include "ui/SymbolIcon.h"
#include "vault/KeychainTokenStore.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QPainter>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <utility>

Q_IMPORT_QML_PLUGIN(Kestrivane_AuthenticatorPlugin)

namespace kestrivane::app {

namespace {

// Opens the faces the screens draw with (the desktop's family and its fixed-pitch family, in the
// weights the screens use) and draws digits in the fixed one, so that font matching, the face
// files and the glyph cache are ready when the first frame is laid out. Runs on the main thread,
// whose font cache the screens use, while the loader thread is busy with their types. Sizes are
// the screens' own business: a glyph at another size is rendered from the open face.
void openScreenFonts() {
    const QFont desktop = QGuiApplication::font();
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    QImage canvas(QSize(64, 64), QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    for (const QFont& base : {desktop, fixed}) {
        for (const QFont::Weight weight : {QFont::Normal, QFont::DemiBold, QFont::Bold}) {
            QFont font = base;
            font.setWeight(weight);
            painter.setFont(font);
            painter.drawText(QPointF(0, 32), QStringLiteral("0123456789 s"));
        }
    }
}

} // namespace

KestrivaneAuthenticatorApp::KestrivaneAuthenticatorApp(std::shared_ptr<platform::Keychain> keychain, QObject* parent)
    : KestrivaneAuthenticatorApp(keychain, BrokerServices::inMemory(keychain), parent) {}

KestrivaneAuthenticatorApp::KestrivaneAuthenticatorApp(std::shared_ptr<platform::Keychain> keychain,
                                                       BrokerServices brokerServices, QObject* parent)
    : QObject(parent),
      store_(std::make_unique<vault::TokenStore>(std::make_unique<vault::KeychainTokenStore>(std::move(keychain)))) {
    makeBrokerStore(std::move(brokerServices));
    startLoadingScreens();
    followVault();
}

KestrivaneAuthenticatorApp::KestrivaneAuthenticatorApp(const std::function<OpenedVault()>& openVault, QObject* parent)
    : QObject(parent) {
    // engine_ exists by now: its loader thread reads the screens while the vault is awaited. The
    // store is still made before any screen that uses it.
    startLoadingScreens();
    openScreenFonts();
    OpenedVault opened = openVault();
    store_ = std::make_unique<vault::TokenStore>(std::move(opened.storage), std::move(opened.list));
    makeBrokerStore(BrokerServices::desktop(std::move(opened.keychain)));
    if (opened.unencrypted)
        store_->setStorageNotice(
            QStringLiteral("No Secret Service answered, so your tokens are kept unencrypted in the file %1, "
                           "protected only by its file permissions.")
                .arg(QString::fromStdString(store_->storage().location())));
    followVault();
}

void KestrivaneAuthenticatorApp::followVault() {
    // The command line and other windows change the same vault: take their changes in within a
    // second, so that a change here is never made to a list that no longer holds.
    store_->followChanges(std::chrono::milliseconds(500));
}

void KestrivaneAuthenticatorApp::makeBrokerStore(BrokerServices services) {
    brokerServices_ = std::move(services);
    broker_ = brokerServices_.makeStore();
}

KestrivaneAuthenticatorApp::~KestrivaneAuthenticatorApp() = default;

bool KestrivaneAuthenticatorApp::show(double fixedTime) {
    engine_.setInitialProperties({{QStringLiteral("store"), QVariant::fromValue(store_.get())},
                                  {QStringLiteral("broker"), QVariant::fromValue(broker_.get())},
                                  {QStringLiteral("fixedTime"), fixedTime}});
    // Finds the screens' types loaded, or waits for the loader thread to finish them.
    engine_.load(mainScreen());
    screensLoading_.reset();
    if (engine_.rootObjects().isEmpty())
        return false;
    const QStringList pending = std::exchange(pendingUrls_, {});
    for (const QString& url : pending)
        openUrl(url);
    return true;
}

void KestrivaneAuthenticatorApp::openUrl(const QString& url) {
    QQuickWindow* shown = window();
    QObject* content = shown ? shown->property("content").value<QObject*>() : nullptr;
    if (!content) {
        pendingUrls_.append(url);
        return;
    }
    QMetaObject::invokeMethod(content, "openUrl", Q_ARG(QVariant, QVariant(url)));
}

void KestrivaneAuthenticatorApp::activate(const QString& activationToken) {
    QQuickWindow* shown = window();
    if (!shown)
        return;
    // Qt's Wayland backend hands this variable's token to the compositor with the request.
    if (!activationToken.isEmpty())
        qputenv("XDG_ACTIVATION_TOKEN", activationToken.toUtf8());
    shown->show();
    shown->raise();
    shown->requestActivate();
}

QIcon KestrivaneAuthenticatorApp::icon() {
    // Pixmaps rather than the SVG icon engine, which is a plugin of its own: the SVG reader is
    // the one the screens' symbols load anyway.
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        QImageReader reader(QStringLiteral(":/kestrivane/app-icon.svg"));
        reader.setScaledSize(QSize(size, size));
        const QImage image = reader.read();
        if (!image.isNull())
            icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

QUrl KestrivaneAuthenticatorApp::mainScreen() {
    return QUrl(QStringLiteral("qrc:/Kestrivane/Authenticator/Main.qml"));
}

void KestrivaneAuthenticatorApp::startLoadingScreens() {
    // The screens are linked into the binary: the module's qmldir is found in the resources.
    engine_.addImportPath(QStringLiteral("qrc:/"));
    // An asynchronous component only starts the type loader on its thread; the window itself is
    // made by show(), from the same loaded types.
    screensLoading_ = std::make_unique<QQmlComponent>(&engine_, mainScreen(), QQmlComponent::Asynchronous);
    // The SVG reader is a plugin loaded on first use: load it on a worker thread meanwhile.
    ui::SymbolIcon::loadReader();
}

QQuickWindow* KestrivaneAuthenticatorApp::window() const {
    const auto roots = engine_.rootObjects();
    return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.constFirst());
}

void KestrivaneAuthenticatorApp::quitAfterFirstFrame() {
    for (QObject* root : engine_.rootObjects()) {
        auto* window = qobject_cast<QQuickWindow*>(root);
        if (!window)
            continue;
        // Direct, on the thread that swapped: the report goes out with the first frame only.
        auto reported = std::make_shared<bool>(false);
        connect(window, &QQuickWindow::frameSwapped, this, [reported] {
            if (*reported)
                return;
            *reported = true;
            std::fputs("first-frame\n", stdout);
            std::fflush(stdout);
            QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
        }, Qt::DirectConnection);
    }
}

void KestrivaneAuthenticatorApp::reportChallengesShown() {
    QQuickWindow* shown = window();
    if (!shown)
        return;
    // Set on the main thread, read where the frame was swapped (the render thread, when there is one).
    auto published = std::make_shared<std::atomic<bool>>(false);
    connect(broker_.get(), &broker::BrokerAuthenticationStore::challengeChanged, this, [this, published] {
        if (broker_->challenge())
            published->store(true);
    });
    connect(shown, &QQuickWindow::frameSwapped, this, [published] {
        if (!published->exchange(false))
            return;
        std::fputs("challenge-shown\n", stdout);
        std::fflush(stdout);
    }, Qt::DirectConnection);
}

} // namespace kestrivane::app
