import QtQuick
import Kestrivane.Authenticator

// The one window of the app.
Window {
    id: window
    required property TokenStore store
    required property BrokerAuthenticationStore broker
    // A moment (Unix seconds) to render every code for, with the clock stopped; 0 follows the
    // real clock.
    property real fixedTime: 0
    readonly property alias content: content

    width: 400
    height: 780
    minimumWidth: 320
    minimumHeight: 520
    visible: true
    title: "Kestrivane Authenticator"
    color: Theme.background

    ContentView {
        id: content
        anchors.fill: parent
        store: window.store
        broker: window.broker
        fixedTime: window.fixedTime
    }
}
