import QtQuick
import QtQuick.Templates as T
import Kestrivane.Authenticator

// One tab of the tab bar: its symbol over its label, in the accent colour while chosen.
T.TabButton {
    id: control
    property string symbol

    implicitWidth: Math.max(Theme.px(84), implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    topPadding: Theme.px(8)
    bottomPadding: Theme.px(7)
    focusPolicy: Qt.TabFocus
    Accessible.name: text


    background: Item {
        Rectangle {
            anchors.centerIn: parent
            width: Math.min(parent.width, Theme.px(84))
            height: parent.height - Theme.px(10)
            radius: Theme.px(10)
            color: control.hovered && !control.checked ? Theme.hoverFill : "transparent"
            border.width: control.visualFocus ? Theme.focusRing : 0
            border.color: Theme.accent
        }
    }
    contentItem: Column {
        spacing: Theme.px(3)
        Icon {
            anchors.horizontalCenter: parent.horizontalCenter
            symbol: control.symbol
            size: Theme.barIconSize
            color: control.checked ? Theme.accent : Theme.secondaryText
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: control.text
            font.pixelSize: Theme.px(11)
            font.weight: Font.DemiBold
            color: control.checked ? Theme.accent : Theme.secondaryText
        }
    }
}
