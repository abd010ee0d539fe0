import QtQuick
import QtQuick.Templates as T
import Kestrivane.Authenticator

// A borderless text button of a navigation bar ("Cancel", "Save").
T.Button {
    id: control
    property bool emphasized: false
    property color tint: Theme.accent

    implicitWidth: Math.max(Theme.touchTarget, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(Theme.px(40), implicitContentHeight + topPadding + bottomPadding)
    leftPadding: Theme.px(10)
    rightPadding: Theme.px(10)
    focusPolicy: Qt.TabFocus
    Accessible.name: text


    background: Rectangle {
        radius: Theme.smallRadius
        color: control.down ? Theme.accentSoft : (control.hovered && control.enabled ? Theme.hoverFill : "transparent")
        border.width: control.visualFocus ? Theme.focusRing : 0
        border.color: Theme.accent
    }
    contentItem: Text {
        text: control.text
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        font.pixelSize: Theme.px(16)
        font.weight: control.emphasized ? Font.DemiBold : Font.Normal
        color: control.enabled ? (control.down ? Qt.darker(control.tint, 1.15) : control.tint) : Theme.tertiaryText
    }
}
