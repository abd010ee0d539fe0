import QtQuick
import Kestrivane.Authenticator

// A form field that grows with its text, line by line. Enter confirms it (a URI never holds a
// line break) and Tab moves on, as in a single-line field.
FocusScope {
    id: root
    property alias text: edit.text
    property string placeholderText
    property alias inputMethodHints: edit.inputMethodHints
    property alias font: edit.font
    signal accepted()

    width: parent ? parent.width : 300
    height: Math.max(50, edit.contentHeight + 30)
    activeFocusOnTab: true

    Rectangle {
        anchors.fill: parent
        color: "transparent"
        radius: Theme.radius
        border.width: root.activeFocus ? 2 : 0
        border.color: Theme.accent
    }

    TextEdit {
        id: edit
        anchors.fill: parent
        anchors.margins: 15
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        focus: true
        wrapMode: TextEdit.WrapAnywhere
        color: Theme.text
        selectionColor: Theme.accent
        selectedTextColor: Theme.accentText
        selectByMouse: true
        font.pixelSize: Theme.bodySize
        Accessible.role: Accessible.EditableText
        Accessible.name: root.placeholderText
        Accessible.multiLine: true
        Keys.onReturnPressed: root.accepted()
        Keys.onEnterPressed: root.accepted()
        Keys.onTabPressed: (event) => {
            const next = root.nextItemInFocusChain(true)
            if (next) next.forceActiveFocus(Qt.TabFocusReason)
        }
        Keys.onBacktabPressed: (event) => {
            const previous = root.nextItemInFocusChain(false)
            if (previous) previous.forceActiveFocus(Qt.BacktabFocusReason)
        }
    }

    Text {
        anchors.fill: edit
        text: root.placeholderText
        color: Theme.tertiaryText
        font.pixelSize: Theme.bodySize
        visible: edit.text.length === 0 && !edit.preeditText
        Accessible.ignored: true
    }
}
