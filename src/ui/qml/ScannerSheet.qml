import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Kestrivane.Authenticator

// The modal sheet that hosts the QR code scanner, titled "Scan Kestrivane QR", with "Cancel" in
// its bar. It is shown while `showing` is true; a new scanner is made each time it opens and let
// go when it closes, so that one scanner reports at most one outcome. "Cancel" and Escape only
// ask to close it (`dismissed`); the scanner's outcome is passed on as `code` or `failure`.
Dialog {
    id: root
    property bool showing: false
    property Component scannerComponent
    readonly property Item scanner: scannerLoader.item
    readonly property alias cancelButton: cancel
    signal code(string text)
    signal failure(string message)
    signal dismissed()

    parent: T.Overlay.overlay
    modal: true
    focus: true
    // Escape is the desktop's gesture for closing a sheet; a click beside it does nothing, as a
    // scanner may be aiming when the pointer slips.
    closePolicy: Popup.CloseOnEscape
    x: Math.round((parent.width - width) / 2)
    y: Theme.px(14)
    width: Math.min(parent.width, Theme.maxContentWidth)
    height: parent.height - Theme.px(14)
    padding: 0
    title: qsTr("Scan Kestrivane QR")

    onShowingChanged: showing ? open() : close()
    // Closed by Escape (or from outside): the sheet's state follows, nothing else happens.
    onClosed: if (showing) dismissed()

    background: Rectangle {
        color: Theme.background
        radius: Theme.px(16)
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: Theme.px(16)
            color: Theme.background
        }
    }

    header: Item {
        implicitHeight: Theme.px(56)
        Button {
            id: cancel
            objectName: "scannerCancel"
            text: qsTr("Cancel")
            flat: true
            anchors.left: parent.left
            anchors.leftMargin: Theme.px(8)
            anchors.verticalCenter: parent.verticalCenter
            font.pixelSize: Theme.bodySize
            palette.windowText: Theme.accent
            palette.buttonText: Theme.accent
            palette.mid: Theme.fieldFill
            // As wide as its text: the title needs the room.
            implicitWidth: implicitContentWidth + leftPadding + rightPadding
            Accessible.onPressAction: if (enabled) clicked()
            onClicked: root.dismissed()
        }
        Text {
            // A heading for screen readers, as the other navigation titles are.
            objectName: "scannerTitle"
            text: root.title
            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width - 2 * (cancel.width + Theme.px(12)))
            elide: Text.ElideRight
            font.pixelSize: Theme.headlineSize + 1
            font.weight: Font.DemiBold
            color: Theme.text
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
    }

    contentItem: Item {
        Loader {
            id: scannerLoader
            objectName: "scannerLoader"
            anchors.fill: parent
            active: root.visible && root.showing
            sourceComponent: root.scannerComponent
        }
        Connections {
            target: scannerLoader.item
            ignoreUnknownSignals: true
            // One outcome per opening: whatever the scanner reports after the first is not passed on.
            function onCode(text) { if (root.showing) root.code(text) }
            function onFailure(message) { if (root.showing) root.failure(message) }
        }
    }
}
