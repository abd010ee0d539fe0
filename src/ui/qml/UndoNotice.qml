import QtQuick
import Kestrivane.Authenticator

// The transient notice after a deletion: "Deleted <issuer>" with "Undo", for `timeout`
// milliseconds. After that the deletion is final.
Rectangle {
    id: root
    property string issuer
    property int timeout: 5000
    readonly property bool showing: visible
    readonly property alias undoButton: undoButton
    readonly property alias message: message
    signal undo()
    signal expired()

    function show(name) {
        issuer = name
        visible = true
        timer.restart()
    }
    function hide() {
        timer.stop()
        visible = false
    }

    visible: false
    implicitHeight: Math.max(Theme.px(48), undoButton.implicitHeight + Theme.px(8))
    implicitWidth: message.implicitWidth + undoButton.implicitWidth + Theme.px(40)
    radius: Theme.radius
    color: Theme.tooltipFill
    Accessible.role: Accessible.AlertMessage
    Accessible.name: message.text

    Timer {
        id: timer
        interval: root.timeout
        onTriggered: {
            root.visible = false
            root.expired()
        }
    }

    Text {
        id: message
        objectName: "undoMessage"
        anchors.left: parent.left
        anchors.leftMargin: Theme.px(16)
        anchors.right: undoButton.left
        anchors.rightMargin: Theme.px(8)
        anchors.verticalCenter: parent.verticalCenter
        //: After a deletion, with the deleted token's issuer.
        text: qsTr("Deleted %1").arg(root.issuer)
        elide: Text.ElideRight
        color: Theme.tooltipText
        font.pixelSize: Theme.bodySize
    }
    TextButton {
        id: undoButton
        objectName: "undoButton"
        anchors.right: parent.right
        anchors.rightMargin: Theme.px(6)
        anchors.verticalCenter: parent.verticalCenter
        text: qsTr("Undo")
        emphasized: true
        // The notice is drawn in the inverse of the palette: so is its button.
        tint: Theme.dark ? "#2F62E9" : "#8FB0FF"
        onClicked: {
            root.hide()
            root.undo()
        }
    }
}
