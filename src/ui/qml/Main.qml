import QtQuick
import QtQuick.Templates as T
import Kestrivane.Authenticator

// The one window of the app. Its default size fits a 1366×768 screen with the desktop's panels;
// its least width is the one at which nothing on the screens is cut.
T.ApplicationWindow {
    id: window
    required property TokenStore store
    // The app always gives one; a window made without it (a test of the codes alone) has an empty
    // "Sign in" page.
    property BrokerAuthenticationStore broker
    // A moment (Unix seconds) to render every code for, with the clock stopped; 0 follows the
    // real clock.
    property real fixedTime: 0
    readonly property alias content: content

    width: Math.max(minimumWidth, Theme.px(420))
    height: Math.min(Theme.px(680), 700, Math.max(minimumHeight, Screen.desktopAvailableHeight - Theme.px(40)))
    minimumWidth: content.minimumWidth
    minimumHeight: Theme.px(480)
    visible: true
    title: qsTr("Kestrivane Authenticator")
    color: Theme.background
    font.family: Theme.fontFamily
    font.pixelSize: Theme.bodySize

    Shortcut {
        sequence: "Ctrl+Q"
        onActivated: Qt.quit()
    }
    Shortcut {
        sequence: "Ctrl+W"
        onActivated: window.close()
    }

    ContentView {
        id: content
        anchors.fill: parent
        store: window.store
        broker: window.broker
        fixedTime: window.fixedTime
    }
}
