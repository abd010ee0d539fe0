import QtQuick
import QtQuick.Templates as T
import Kestrivane.Authenticator

// One single-line field of a form, its placeholder doubling as its label (and its accessibility
// name).
T.TextField {
    id: control

    width: parent ? parent.width : implicitWidth
    implicitWidth: Theme.px(120)
    implicitHeight: Theme.fieldHeight
    leftPadding: Theme.px(16)
    rightPadding: Theme.px(16)
    verticalAlignment: TextInput.AlignVCenter
    color: Theme.text
    selectionColor: Theme.accent
    selectedTextColor: Theme.accentText
    placeholderTextColor: Theme.tertiaryText
    selectByMouse: true
    font.pixelSize: Theme.px(16)
    passwordCharacter: "\u2022"
    Accessible.name: placeholderText
    // The accessibility bridge leaves a masked field's name out; the description carries it too.
    Accessible.description: placeholderText

    Text {
        x: control.leftPadding
        width: control.width - control.leftPadding - control.rightPadding
        height: control.height
        verticalAlignment: Text.AlignVCenter
        text: control.placeholderText
        color: control.placeholderTextColor
        font.pixelSize: Theme.px(16)
        font.family: Theme.fontFamily
        elide: Text.ElideRight
        visible: control.length === 0 && !control.preeditText
        Accessible.ignored: true
    }

    background: Rectangle {
        color: "transparent"
        radius: Theme.radius
        border.width: control.activeFocus ? Theme.focusRing : 0
        border.color: Theme.accent
    }
}
