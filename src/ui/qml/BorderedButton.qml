import QtQuick
import Kestrivane.Authenticator

// A tinted, rounded button ("Next", "Import URI").
ButtonBase {
    id: root

    width: label.implicitWidth + 28
    height: 32

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: !root.enabled ? Theme.fieldFill : (root.down ? Qt.darker(Theme.accentSoft, 1.08) : Theme.accentSoft)
        border.width: root.visualFocus ? 2 : 0
        border.color: Theme.accent
    }
    Text {
        id: label
        anchors.centerIn: parent
        text: root.text
        font.pixelSize: Theme.subheadlineSize
        font.weight: Font.DemiBold
        color: root.enabled ? Theme.accent : Theme.tertiaryText
    }
}
