import QtQuick
import QtQuick.Controls.Basic
import Kestrivane.Authenticator

// A tinted, rounded button ("Next", "Import URI").
AbstractButton {
    id: root
    property bool fill: false

    implicitWidth: label.implicitWidth + 28
    implicitHeight: 32
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: root.clicked()

    background: Rectangle {
        radius: height / 2
        color: !root.enabled ? Theme.fieldFill
             : root.fill ? (root.down ? Theme.accentPressed : Theme.accent)
             : (root.down ? Qt.darker(Theme.accentSoft, 1.08) : Theme.accentSoft)
        border.width: root.visualFocus ? 2 : 0
        border.color: root.fill ? Theme.text : Theme.accent
    }
    contentItem: Text {
        id: label
        text: root.text
        font.pixelSize: Theme.subheadlineSize
        font.weight: Font.DemiBold
        color: !root.enabled ? Theme.tertiaryText : (root.fill ? Theme.accentText : Theme.accent)
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
