import QtQuick
import Kestrivane.Authenticator

// A borderless text button of a navigation bar ("Cancel", "Save").
ButtonBase {
    id: root
    property bool emphasized: false

    width: Math.max(44, label.implicitWidth + 20)
    height: 40

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: root.down ? Theme.accentSoft : "transparent"
        border.width: root.visualFocus ? 2 : 0
        border.color: Theme.accent
    }
    Text {
        id: label
        anchors.centerIn: parent
        text: root.text
        font.pixelSize: Theme.bodySize + 1
        font.weight: root.emphasized ? Font.DemiBold : Font.Normal
        color: root.enabled ? (root.down ? Theme.accentPressed : Theme.accent) : Theme.tertiaryText
    }
}
