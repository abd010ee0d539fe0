import QtQuick
import Kestrivane.Authenticator

// What every button of the app shares: a click by pointer, Space or Enter, a pressed and a
// hovered state, and its accessibility name. Only the keyboard gives it the focus, so the focus
// ring shows for keyboard use alone.
Item {
    id: root
    property string text
    readonly property alias down: mouse.pressed
    readonly property alias hovered: mouse.containsMouse
    readonly property bool visualFocus: activeFocus
    signal clicked()

    activeFocusOnTab: enabled
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: if (root.enabled) root.clicked()

    Keys.onSpacePressed: (event) => { if (!event.isAutoRepeat) root.clicked() }
    Keys.onReturnPressed: root.clicked()
    Keys.onEnterPressed: root.clicked()

    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        enabled: root.enabled
        cursorShape: Qt.PointingHandCursor
        onClicked: root.clicked()
    }
}
