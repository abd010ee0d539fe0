import QtQuick
import QtQuick.Controls.Basic
import Kestrivane.Authenticator

// One single-line field of a form, its placeholder doubling as its label.
TextField {
    id: root
    width: parent ? parent.width : implicitWidth
    leftPadding: 16
    rightPadding: 16
    topPadding: 14
    bottomPadding: 14
    color: Theme.text
    placeholderTextColor: Theme.tertiaryText
    selectionColor: Theme.accent
    selectedTextColor: Theme.accentText
    font.pixelSize: Theme.bodySize + 1
    Accessible.name: placeholderText

    background: Rectangle {
        color: "transparent"
        radius: Theme.radius
        border.width: root.activeFocus ? 2 : 0
        border.color: Theme.accent
    }
}
