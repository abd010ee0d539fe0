#pragma once

#include "app/BrokerServices.h"
#include "broker/BrokerAuthenticationStore.h"
#include "platform/keychain/Keychain.h"
#include "vault/TokenStore.h"

#include <QIcon>
#include <QObject>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QStringList>

#include <functional>
#include <memory>

namespace kestrivane::app {

// The app entry: creates the token store and the broker store once for the life of the process
// (loading the token list before the first frame; the broker store reads nothing) and opens the
// window with the two tabs. URLs opened into the app go to the window's open-URL hook.
class KestrivaneAuthenticatorApp : public QObject {
    Q_OBJECT

public:
    // Over this keychain, with the broker's services in memory (screenshots, benchmarks).
    explicit KestrivaneAuthenticatorApp(std::shared_ptr<platform::Keychain> keychain, QObject* parent = nullptr);
    KestrivaneAuthenticatorApp(std::shared_ptr<platform::Keychain> keychain, BrokerServices brokerServices,
                               QObject* parent = nullptr);
    // The vault's storage and its list as TokenStore::load read it, for instance on another thread
    // while Qt was starting, and the keychain it reads, which the broker store shares.
    struct OpenedVault {
        std::unique_ptr<vault::KeychainTokenStore> storage;
        vault::TokenStore::LoadedList list;
        std::shared_ptr<platform::Keychain> keychain;
        // No Secret Service answered, so the tokens are in a file protected by its permissions
        // alone: the Codes tab says so once per start.
        bool unencrypted = false;
    };
    // Sets the QML engine up first and only then asks for the vault, so that a vault still being
    // read elsewhere is waited for as late as possible. The broker store gets this desktop's
    // services over the vault's keychain. Whatever openVault or those services throw comes out
    // of the constructor.
    explicit KestrivaneAuthenticatorApp(const std::function<OpenedVault()>& openVault, QObject* parent = nullptr);
    ~KestrivaneAuthenticatorApp() override;

    vault::TokenStore& store() { return *store_; }
    broker::BrokerAuthenticationStore& broker() { return *broker_; }

    // A URL opened into the app, whatever its scheme: handed to the window's open-URL hook, which
    // gives it to the broker store. Before the window exists, it waits for show().
    void openUrl(const QString& url);
    // Shows the window and brings it to the front. On Wayland the compositor lets a window take
    // the focus only with the activation token of the launch that asked for it.
    void activate(const QString& activationToken = {});

    // Loads the window. False when the screens could not be loaded. A fixed time (Unix seconds)
    // stops the clock there, for screenshots; 0 follows the real clock.
    bool show(double fixedTime = 0);
    // The app's icon at the sizes window lists and docks ask for, drawn from its SVG.
    static QIcon icon();
    QQuickWindow* window() const;

    // With KESTRIVANE_QUIT_AFTER_FIRST_FRAME set, the app prints "first-frame" on standard output
    // once the window has rendered and quits: start-up measurements time a real launch with it.
    void quitAfterFirstFrame();
    // With KESTRIVANE_REPORT_CHALLENGE_SHOWN set, the app prints "challenge-shown" on standard
    // output with the first frame rendered after a sign-in challenge was published: the link
    // benchmark times a forwarded link to the review on screen with it.
    void reportChallengesShown();

private:
    static QUrl mainScreen();
    void followVault();
    void startLoadingScreens();

    void makeBrokerStore(BrokerServices services);

    std::unique_ptr<vault::TokenStore> store_;
    BrokerServices brokerServices_;
    std::unique_ptr<broker::BrokerAuthenticationStore> broker_; // after its services: goes first
    QStringList pendingUrls_; // opened before the window was made
    QQmlApplicationEngine engine_; // after the store: the screens let go of it first
    std::unique_ptr<QQmlComponent> screensLoading_; // until show(): keeps the types' loading going
};

} // namespace kestrivane::app
