import QtQuick
import QtQuick.Controls.Basic
import Kestrivane.Authenticator

// A borderless, icon-only button. Its accessibility name is the action, the icon says it to
// the eye.
AbstractButton {
    id: root
    property string iconName
    property color tint: Theme.accent
    property int iconSize: 22

    implicitWidth: 44
    implicitHeight: 44
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    Accessible.role: Accessible.Button
    Accessible.onPressAction: root.clicked()

    background: Rectangle {
        radius: width / 2
        color: root.down ? Theme.accentSoft : (root.hovered ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.08) : "transparent")
        border.width: root.visualFocus ? 2 : 0
        border.color: Theme.accent
    }
    contentItem: Item {
        Icon {
            anchors.centerIn: parent
            symbol: root.iconName
            size: root.iconSize
            color: root.enabled ? root.tint : Theme.tertiaryText
        }
    }
}
