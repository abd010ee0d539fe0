import QtQuick
import Kestrivane.Authenticator

// One single-line field of a form, its placeholder doubling as its label.
FocusScope {
    id: root
    property alias text: input.text
    property string placeholderText
    property alias echoMode: input.echoMode
    property alias inputMethodHints: input.inputMethodHints
    property alias font: input.font
    signal accepted()

    width: parent ? parent.width : 300
    height: 50
    activeFocusOnTab: true

    Rectangle {
        anchors.fill: parent
        color: "transparent"
        radius: Theme.radius
        border.width: root.activeFocus ? 2 : 0
        border.color: Theme.accent
    }

    TextInput {
        id: input
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        verticalAlignment: TextInput.AlignVCenter
        focus: true
        clip: true
        color: Theme.text
        selectionColor: Theme.accent
        selectedTextColor: Theme.accentText
        selectByMouse: true
        font.pixelSize: Theme.bodySize + 1
        passwordCharacter: "\u2022"
        onAccepted: root.accepted()
        Accessible.role: Accessible.EditableText
        Accessible.name: root.placeholderText
    }

    Text {
        anchors.fill: input
        verticalAlignment: Text.AlignVCenter
        text: root.placeholderText
        color: Theme.tertiaryText
        font.pixelSize: Theme.bodySize + 1
        visible: input.text.length === 0 && !input.preeditText
        elide: Text.ElideRight
        Accessible.ignored: true
    }
}
