// The approval screen in a window of its own, with its scanner sheet open on a scanner that waits
// for a code (as one does with a camera attached), for the AT-SPI checks of the sheet: the app's
// own scanner finds no camera under Xvfb and closes the sheet at once.

#include "broker/BrokerAuthenticationStore.h"
#include "platform/hardwarekeys/UnavailableHardwareKeyStore.h"
#include "platform/http/NetworkHttpClient.h"
#include "platform/keychain/memory/MemoryKeychain.h"
#include "platform/random/OpenSslRandom.h"
#include "platform/settings/MemorySettings.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Kestrivane_AuthenticatorPlugin)

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("kestrivane-sheet-host"));
    kestrivane::platform::MemoryKeychain keychain;
    kestrivane::platform::MemorySettings settings;
    kestrivane::platform::UnavailableHardwareKeyStore hardware;
    kestrivane::platform::NetworkHttpClient http;
    kestrivane::platform::OpenSslRandom random;
    kestrivane::broker::BrokerAuthenticationStore broker(keychain, settings, hardware, http, random);

    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.setInitialProperties({{QStringLiteral("broker"), QVariant::fromValue(&broker)}});
    engine.loadData(R"(
import QtQuick
import Kestrivane.Authenticator
Window {
    id: window
    required property BrokerAuthenticationStore broker
    width: 400; height: 780; visible: true
    title: "Sheet host"
    color: Theme.background
    BrokerApprovalView {
        anchors.fill: parent
        broker: window.broker
        scannerComponent: Component {
            Rectangle { color: "black"; signal code(string text); signal failure(string message) }
        }
        Component.onCompleted: showingScanner = true
    }
}
)");
    if (engine.rootObjects().isEmpty())
        return 1;
    return QGuiApplication::exec();
}
