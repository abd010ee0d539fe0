#pragma once

#include "platform/keychain/Keychain.h"
#include "vault/TokenStore.h"

#include <QIcon>
#include <QObject>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickWindow>

#include <functional>
#include <memory>

namespace kestrivane::app {

// The app entry: creates the token store once for the life of the process (loading the list
// before the first frame) and opens the window with the two tabs.
class KestrivaneAuthenticatorApp : public QObject {
    Q_OBJECT

public:
    explicit KestrivaneAuthenticatorApp(std::shared_ptr<platform::Keychain> keychain, QObject* parent = nullptr);
    // The vault's storage and its list as TokenStore::load read it, for instance on another thread
    // while Qt was starting.
    struct OpenedVault {
        std::unique_ptr<vault::KeychainTokenStore> storage;
        vault::TokenStore::LoadedList list;
        // No Secret Service answered, so the tokens are in a file protected by its permissions
        // alone: the Codes tab says so once per start.
        bool unencrypted = false;
    };
    // Sets the QML engine up first and only then asks for the vault, so that a vault still being
    // read elsewhere is waited for as late as possible. Whatever openVault throws comes out of
    // the constructor.
    explicit KestrivaneAuthenticatorApp(const std::function<OpenedVault()>& openVault, QObject* parent = nullptr);
    ~KestrivaneAuthenticatorApp() override;

    vault::TokenStore& store() { return *store_; }

    // Loads the window. False when the screens could not be loaded. A fixed time (Unix seconds)
    // stops the clock there, for screenshots; 0 follows the real clock.
    bool show(double fixedTime = 0);
    // The app's icon at the sizes window lists and docks ask for, drawn from its SVG.
    static QIcon icon();
    QQuickWindow* window() const;

    // With KESTRIVANE_QUIT_AFTER_FIRST_FRAME set, the app prints "first-frame" on standard output
    // once the window has rendered and quits: start-up measurements time a real launch with it.
    void quitAfterFirstFrame();

private:
    static QUrl mainScreen();
    void followVault();
    void startLoadingScreens();

    std::unique_ptr<vault::TokenStore> store_;
    QQmlApplicationEngine engine_; // after the store: the screens let go of it first
    std::unique_ptr<QQmlComponent> screensLoading_; // until show(): keeps the types' loading going
};

} // namespace kestrivane::app
