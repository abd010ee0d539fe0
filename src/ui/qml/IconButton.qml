import QtQuick
import Kestrivane.Authenticator

// A borderless, icon-only button. Its accessibility name is the action, the icon says it to
// the eye.
ButtonBase {
    id: root
    property string iconName
    property color tint: Theme.accent
    property int iconSize: 22

    implicitWidth: 44
    implicitHeight: 44
    width: implicitWidth
    height: implicitHeight

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: root.down ? Theme.accentSoft : (root.hovered ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.08) : "transparent")
        border.width: root.visualFocus ? 2 : 0
        border.color: Theme.accent
    }
    Icon {
        anchors.centerIn: parent
        symbol: root.iconName
        size: root.iconSize
        color: root.enabled ? root.tint : Theme.tertiaryText
    }
}
