import QtQuick
import QtQuick.Templates as T
import Kestrivane.Authenticator

// A form field that grows with its text, line by line. Enter confirms it (a URI never holds a
// line break) and Tab moves on, as in a single-line field.
T.TextArea {
    id: control
    signal accepted()

    width: parent ? parent.width : implicitWidth
    implicitWidth: Theme.px(120)
    implicitHeight: Math.max(Theme.fieldHeight, contentHeight + topPadding + bottomPadding)
    padding: Theme.px(15)
    leftPadding: Theme.px(16)
    rightPadding: Theme.px(16)
    wrapMode: TextEdit.WrapAnywhere
    color: Theme.text
    selectionColor: Theme.accent
    selectedTextColor: Theme.accentText
    placeholderTextColor: Theme.tertiaryText
    selectByMouse: true
    font.pixelSize: Theme.bodySize
    Accessible.name: placeholderText

    Keys.onReturnPressed: (event) => { if (!event.isAutoRepeat) control.accepted() }
    Keys.onEnterPressed: (event) => { if (!event.isAutoRepeat) control.accepted() }
    Keys.onTabPressed: {
        const next = control.nextItemInFocusChain(true)
        if (next) next.forceActiveFocus(Qt.TabFocusReason)
    }
    Keys.onBacktabPressed: {
        const previous = control.nextItemInFocusChain(false)
        if (previous) previous.forceActiveFocus(Qt.BacktabFocusReason)
    }

    Text {
        x: control.leftPadding
        y: control.topPadding
        width: control.width - control.leftPadding - control.rightPadding
        text: control.placeholderText
        color: control.placeholderTextColor
        font.pixelSize: Theme.bodySize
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
