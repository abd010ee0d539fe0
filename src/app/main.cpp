#include "app/KestrivaneAuthenticatorApp.h"
#include "platform/keychain/factory/KeychainFactory.h"
#include "vault/KeychainTokenStore.h"
#include "vault/TokenStore.h"

#include <QGuiApplication>

#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

namespace {

using kestrivane::app::KestrivaneAuthenticatorApp;

struct Opening {
    KestrivaneAuthenticatorApp::OpenedVault vault;
    std::optional<std::string> notice;
};

// The keychain chosen by the environment and the token list read from it.
Opening openVault() {
    kestrivane::platform::KeychainSelection selection = kestrivane::platform::makeKeychain();
    Opening opening;
    opening.notice = std::move(selection.notice);
    opening.vault.unencrypted = selection.unencryptedFallback;
    opening.vault.storage = std::make_unique<kestrivane::vault::KeychainTokenStore>(std::move(selection.keychain));
    opening.vault.list = kestrivane::vault::TokenStore::load(*opening.vault.storage);
    return opening;
}

} // namespace

int main(int argc, char* argv[]) {
    // Choosing the keychain (which may wait for the Secret Service to answer) and reading and
    // sorting the list take about as long as Qt's own start: both run at once, and the list is
    // in the store before the window is made.
    std::future<Opening> opening = std::async(std::launch::async, openVault);

    QGuiApplication application(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("kestrivane-authenticator"));
    QGuiApplication::setApplicationDisplayName(QCoreApplication::translate("main", "Kestrivane Authenticator"));
    // The application id of the window (the desktop file's name) and its icon (_NET_WM_ICON on
    // X11), so that docks and window lists show the app as itself.
    QGuiApplication::setDesktopFileName(QStringLiteral("kestrivane-authenticator"));
    QGuiApplication::setWindowIcon(KestrivaneAuthenticatorApp::icon());

    std::unique_ptr<KestrivaneAuthenticatorApp> app;
    try {
        app = std::make_unique<KestrivaneAuthenticatorApp>([&opening] {
            Opening opened = opening.get();
            if (opened.notice)
                std::cerr << *opened.notice << '\n';
            return std::move(opened.vault);
        });
    } catch (const kestrivane::Error& error) {
        std::cerr << error.description() << '\n';
        return 1;
    }
    if (!app->show())
        return 1;
    if (qEnvironmentVariableIsSet("KESTRIVANE_QUIT_AFTER_FIRST_FRAME"))
        app->quitAfterFirstFrame();
    return QGuiApplication::exec();
}
