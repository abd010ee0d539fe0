import QtQuick
import QtQuick.Controls.Basic
import Kestrivane.Authenticator

// A borderless text button of a navigation bar ("Cancel", "Save").
AbstractButton {
    id: root
    property bool emphasized: false

    implicitWidth: Math.max(44, label.implicitWidth + 20)
    implicitHeight: 40
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: root.clicked()

    background: Rectangle {
        radius: 8
        color: root.down ? Theme.accentSoft : "transparent"
        border.width: root.visualFocus ? 2 : 0
        border.color: Theme.accent
    }
    contentItem: Text {
        id: label
        text: root.text
        font.pixelSize: Theme.bodySize + 1
        font.weight: root.emphasized ? Font.DemiBold : Font.Normal
        color: root.enabled ? (root.down ? Theme.accentPressed : Theme.accent) : Theme.tertiaryText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
