import QtQuick
import Kestrivane.Authenticator

// What a button does with the keyboard beyond the controls' own: Return and Enter click it as
// Space does, and a held key clicks once, when it is let go of or first pressed, never once per
// repeat (the X11 platform repeats a held key as release and press pairs). A button forwards
// its keys here: `Keys.forwardTo: [keys]` with `ButtonKeys { id: keys; button: control }`.
Item {
    id: root
    property Item button
    width: 0
    height: 0

    function isClickKey(key) {
        return key === Qt.Key_Space || key === Qt.Key_Return || key === Qt.Key_Enter
    }

    Keys.onPressed: (event) => {
        if (!isClickKey(event.key))
            return
        if (event.isAutoRepeat) {
            event.accepted = true
        } else if (event.key !== Qt.Key_Space) {
            event.accepted = true
            if (!root.button || !root.button.enabled)
                return
            // A tab is chosen by its click; a chosen one stays chosen.
            if (root.button.checkable && !(root.button.autoExclusive && root.button.checked))
                root.button.toggle()
            root.button.clicked()
        }
    }
    Keys.onReleased: (event) => {
        if (isClickKey(event.key) && (event.isAutoRepeat || event.key !== Qt.Key_Space))
            event.accepted = true
    }
}
