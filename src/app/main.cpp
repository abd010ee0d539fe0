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

// The keychain chosen by the environment and the token list read from it.
struct Vault {
    std::unique_ptr<kestrivane::vault::KeychainTokenStore> storage;
    kestrivane::vault::TokenStore::LoadedList list;
    std::optional<std::string> notice;
};

Vault openVault() {
    kestrivane::platform::KeychainSelection selection = kestrivane::platform::makeKeychain();
    Vault vault;
    vault.notice = std::move(selection.notice);
    vault.storage = std::make_unique<kestrivane::vault::KeychainTokenStore>(std::move(selection.keychain));
    vault.list = kestrivane::vault::TokenStore::load(*vault.storage);
    return vault;
}

} // namespace

int main(int argc, char* argv[]) {
    // Choosing the keychain (which may wait for the Secret Service to answer) and reading and
    // sorting the list take as long as Qt's own start: both run at once, and the list is still
    // in the store before the window is made.
    std::future<Vault> opening = std::async(std::launch::async, openVault);

    QGuiApplication application(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("kestrivane-authenticator"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Kestrivane Authenticator"));
    QGuiApplication::setDesktopFileName(QStringLiteral("kestrivane-authenticator"));

    Vault vault;
    try {
        vault = opening.get();
    } catch (const kestrivane::Error& error) {
        std::cerr << error.description() << '\n';
        return 1;
    }
    if (vault.notice)
        std::cerr << *vault.notice << '\n';

    kestrivane::app::KestrivaneAuthenticatorApp app(std::move(vault.storage), std::move(vault.list));
    if (!app.show())
        return 1;
    if (qEnvironmentVariableIsSet("KESTRIVANE_QUIT_AFTER_FIRST_FRAME"))
        app.quitAfterFirstFrame();
    return QGuiApplication::exec();
}
