import QtQuick
import Kestrivane.Authenticator

// A sheet's page with the QR code scanner under a bar with its title and "Cancel". It passes on
// the scanner's one outcome; "Cancel" and Escape only ask to close.
FocusScope {
    id: root
    property string title
    signal code(string text)
    signal failure(string message)
    signal cancelled()

    readonly property alias scanner: scanner
    readonly property alias cancelButton: cancelButton

    Keys.onEscapePressed: root.cancelled()

    NavigationBar {
        id: bar
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        inline: true
        title: root.title
        leading: TextButton {
            id: cancelButton
            objectName: "scannerCancelButton"
            text: qsTr("Cancel")
            onClicked: root.cancelled()
        }
    }

    QRCodeScannerView {
        id: scanner
        objectName: "qrScanner"
        focus: true
        anchors.top: bar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        onCode: (text) => root.code(text)
        onFailure: (message) => root.failure(message)
    }
}
