#include "app/ApplicationService.h"
#include "app/KestrivaneAuthenticatorApp.h"
#include "app/Launch.h"
#include "platform/keychain/factory/KeychainFactory.h"
#include "scanner/ScannerHosting.h"
#include "vault/KeychainTokenStore.h"
#include "vault/TokenStore.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QGuiApplication>

#include <chrono>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace {

using kestrivane::app::ApplicationService;
using kestrivane::app::ForwardOutcome;
using kestrivane::app::Forwarding;
using kestrivane::app::KestrivaneAuthenticatorApp;

// How long a later launch waits for the running instance to take its URLs.
constexpr std::chrono::milliseconds forwardTimeout{4'000};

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
    std::shared_ptr<kestrivane::platform::Keychain> keychain = std::move(selection.keychain);
    opening.vault.keychain = keychain;
    opening.vault.storage = std::make_unique<kestrivane::vault::KeychainTokenStore>(std::move(keychain));
    opening.vault.list = kestrivane::vault::TokenStore::load(*opening.vault.storage);
    return opening;
}

void printUsage() {
    std::cout << "Usage: kestrivane-authenticator [URL...]\n"
                 "\n"
                 "Opens Kestrivane Authenticator, or brings its window to the front when it already runs in\n"
                 "this session. Each URL (a kestrivaneauth:// enrolment or sign-in link) is handed to the app\n"
                 "in order and shows its outcome on the \"Sign in\" tab.\n";
}

Forwarding forward(const std::vector<std::string>& urls) {
    return kestrivane::app::forwardToRunningInstance(kestrivane::app::applicationId().toStdString(),
                                                     kestrivane::app::applicationObjectPath().toStdString(), urls,
                                                     forwardTimeout);
}

int reportForwarding(const Forwarding& forwarding) {
    if (forwarding.outcome == ForwardOutcome::forwarded)
        return 0;
    std::cerr << "kestrivane-authenticator: Kestrivane Authenticator runs already but did not answer: "
              << forwarding.message << '\n';
    return 1;
}

void noticeOwnInstance(const std::string& reason) {
    std::cerr << "kestrivane-authenticator: no D-Bus session bus answers (" << reason
              << "): this window is its own instance, and links opened elsewhere do not reach it.\n";
}

} // namespace

int main(int argc, char* argv[]) {
    const kestrivane::app::LaunchRequest request = kestrivane::app::readLaunchRequest(argc, argv);
    if (request.help) {
        printUsage();
        return 0;
    }

    // One instance per session: a launch while the app runs hands its URLs over (or asks for the
    // window) and ends, without a display and before anything else is loaded.
    const Forwarding forwarding = forward(request.urls);
    if (forwarding.outcome == ForwardOutcome::forwarded || forwarding.outcome == ForwardOutcome::failed)
        return reportForwarding(forwarding);
    bool ownInstance = forwarding.outcome == ForwardOutcome::noSessionBus;
    if (ownInstance)
        noticeOwnInstance(forwarding.message);

    // Choosing the keychain (which may wait for the Secret Service to answer) and reading and
    // sorting the list take about as long as Qt's own start: both run at once, and the list is
    // in the store before the window is made.
    std::future<Opening> opening = std::async(std::launch::async, openVault);

    kestrivane::scanner::chooseCameraBackend();
    QGuiApplication application(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("kestrivane-authenticator"));
    QGuiApplication::setApplicationDisplayName(QCoreApplication::translate("main", "Kestrivane Authenticator"));
    // The application id of the window (the desktop file's name) and its icon (_NET_WM_ICON on
    // X11), so that docks and window lists show the app as itself.
    QGuiApplication::setDesktopFileName(kestrivane::app::applicationId());
    QGuiApplication::setWindowIcon(KestrivaneAuthenticatorApp::icon());

    std::unique_ptr<KestrivaneAuthenticatorApp> app;
    // Calls arrive through the event loop, which runs only once the window is shown.
    // Should one arrive while the app is still being made, its URLs wait for it.
    QStringList earlyUrls;
    ApplicationService service({[&app](const QString& token) { if (app) app->activate(token); },
                                [&app, &earlyUrls](const QString& url) {
                                    if (app)
                                        app->openUrl(url);
                                    else
                                        earlyUrls.append(url);
                                }});
    if (!ownInstance) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            ownInstance = true;
            noticeOwnInstance(bus.lastError().message().toStdString());
        } else {
            // The object first, so that whoever sees the name finds the interface behind it.
            bus.registerObject(kestrivane::app::applicationObjectPath(), &service, QDBusConnection::ExportScriptableSlots);
            const auto claimed = bus.interface()->registerService(kestrivane::app::applicationId(),
                                                                  QDBusConnectionInterface::DontQueueService,
                                                                  QDBusConnectionInterface::DontAllowReplacement);
            if (!claimed.isValid() || claimed.value() != QDBusConnectionInterface::ServiceRegistered) {
                // Another launch took the name since we looked: it is the instance.
                opening.wait();
                return reportForwarding(forward(request.urls));
            }
        }
    }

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
    for (const std::string& url : request.urls)
        app->openUrl(QString::fromStdString(url));
    for (const QString& url : std::exchange(earlyUrls, {}))
        app->openUrl(url);
    if (qEnvironmentVariableIsSet("KESTRIVANE_QUIT_AFTER_FIRST_FRAME"))
        app->quitAfterFirstFrame();
    if (qEnvironmentVariableIsSet("KESTRIVANE_REPORT_CHALLENGE_SHOWN"))
        app->reportChallengesShown();
    return QGuiApplication::exec();
}
