import QtQuick
import QtQuick.Templates as T
import Kestrivane.Authenticator

// A tinted, rounded button ("Next", "Import URI").
T.Button {
    id: control

    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: Math.max(Theme.buttonHeight, implicitContentHeight + topPadding + bottomPadding)
    leftPadding: Theme.space14
    rightPadding: Theme.space14
    topPadding: Theme.space4
    bottomPadding: Theme.space4
    focusPolicy: Qt.TabFocus
    Accessible.name: text


    background: Rectangle {
        radius: height / 2
        color: !control.enabled ? Theme.fieldFill : (control.down ? Qt.darker(Theme.accentSoft, 1.08) : Theme.accentSoft)
        border.width: control.visualFocus ? Theme.focusRing : 0
        border.color: Theme.accent
    }
    contentItem: Text {
        text: control.text
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        font.pixelSize: Theme.subheadlineSize
        font.weight: Font.DemiBold
        color: control.enabled ? Theme.accent : Theme.tertiaryText
    }
}
