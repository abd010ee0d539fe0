#include "app/KestrivaneAuthenticatorApp.h"
#include "platform/keychain/factory/KeychainFactory.h"

#include <QGuiApplication>

#include <iostream>

int main(int argc, char* argv[]) {
    QGuiApplication application(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("kestrivane-authenticator"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Kestrivane Authenticator"));
    QGuiApplication::setDesktopFileName(QStringLiteral("kestrivane-authenticator"));

    kestrivane::platform::KeychainSelection selection;
    try {
        selection = kestrivane::platform::makeKeychain();
    } catch (const kestrivane::Error& error) {
        std::cerr << error.description() << '\n';
        return 1;
    }
    if (selection.notice)
        std::cerr << *selection.notice << '\n';

    kestrivane::app::KestrivaneAuthenticatorApp app(std::move(selection.keychain));
    if (!app.show())
        return 1;
    if (qEnvironmentVariableIsSet("KESTRIVANE_QUIT_AFTER_FIRST_FRAME"))
        app.quitAfterFirstFrame();
    return QGuiApplication::exec();
}
