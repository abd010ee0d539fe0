import QtQuick
import QtQuick.Controls.Basic
import Kestrivane.Authenticator

// The QR code scanner: reads one code with the camera and reports its text through `code`, or
// a problem through `failure`; at most one of the two, once. This build has no camera pipeline
// yet, so it shows where the camera picture goes and reports that no camera is available.
Rectangle {
    id: root
    signal code(string text)
    signal failure(string message)
    readonly property string unavailableMessage: "No camera is available on this device."

    color: "black"

    Label {
        anchors.centerIn: parent
        width: parent.width - 48
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: root.unavailableMessage
        color: "#C8CCD4"
    }

    // After construction, so that whoever hosts the scanner is connected before it reports.
    Component.onCompleted: Qt.callLater(() => root.failure(root.unavailableMessage))
}
