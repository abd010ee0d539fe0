import QtQuick
import Kestrivane.Authenticator

// A list row with one destructive action behind its trailing edge. A swipe to the left
// reveals the action and stops there, however far it goes; only a tap on the action runs it.
// A tap on the row while the action shows, or a swipe back, hides it again.
Item {
    id: root
    property string actionText
    property string actionIcon
    default property alias content: holder.data
    // The action while it shows, else null.
    readonly property Item action: actionLoader.item
    readonly property real actionWidth: 92
    // 0 closed, -1 fully revealed.
    readonly property real position: Math.max(-1, offset / actionWidth)
    readonly property bool revealed: offset <= -actionWidth
    property real offset: 0
    signal actionTriggered()
    // Escape on the revealed action: the host puts the focus back on the row.
    signal actionDismissed()

    clip: true

    function reveal() { offset = -actionWidth }
    // From the keyboard: reveal the action and give it the focus once it exists.
    function revealAndFocus() {
        focusAction = true
        reveal()
        if (actionLoader.item)
            actionLoader.item.forceActiveFocus()
    }
    property bool focusAction: false
    function close() { offset = 0 }

    Behavior on offset {
        enabled: !drag.active
        NumberAnimation { duration: 180; easing.type: Easing.OutCubic }
    }

    // Made only while the row is swiped, so resting rows carry no hidden button.
    Loader {
        id: actionLoader
        anchors.right: parent.right
        width: Math.max(root.actionWidth, -root.offset)
        height: parent.height
        active: root.offset < 0
        onLoaded: if (root.focusAction) item.forceActiveFocus()
        onActiveChanged: if (!active) root.focusAction = false
        sourceComponent: Component {
            ButtonBase {
                id: action
                objectName: "deleteAction"
                text: root.actionText
                activeFocusOnTab: root.revealed || activeFocus
                onClicked: root.actionTriggered()
                Keys.onEscapePressed: {
                    root.actionDismissed()
                    root.close()
                }

                Rectangle {
                    anchors.fill: parent
                    color: action.down ? Qt.darker(Theme.redFill, 1.12) : Theme.redFill
                    border.width: action.visualFocus ? 2 : 0
                    border.color: Theme.text
                }
                Column {
                    anchors.right: parent.right
                    width: root.actionWidth
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 4
                    Icon {
                        anchors.horizontalCenter: parent.horizontalCenter
                        symbol: root.actionIcon
                        size: 22
                        color: "#FFFFFF"
                    }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: root.actionText
                        color: "#FFFFFF"
                        font.pixelSize: Theme.captionSize + 1
                        font.weight: Font.DemiBold
                    }
                }
            }
        }
    }

    Item {
        id: holder
        x: root.offset
        width: root.width
        height: root.height

        TapHandler {
            // While the action shows, a tap on the row hides it instead of reaching the row.
            enabled: root.offset < 0
            gesturePolicy: TapHandler.ReleaseWithinBounds
            grabPermissions: PointerHandler.CanTakeOverFromAnything
            onTapped: root.close()
        }
    }

    DragHandler {
        id: drag
        target: null
        xAxis.enabled: true
        yAxis.enabled: false
        property real startOffset: 0
        onActiveChanged: {
            if (active) {
                startOffset = root.offset
                return
            }
            // Released: past half the action it stays revealed, otherwise it closes.
            root.offset = root.offset < -root.actionWidth / 2 ? -root.actionWidth : 0
        }
        onTranslationChanged: {
            if (!active)
                return
            const wanted = Math.min(0, startOffset + translation.x)
            // Beyond the action the row follows the finger at a third of its speed.
            root.offset = wanted < -root.actionWidth ? -root.actionWidth + (wanted + root.actionWidth) / 3 : wanted
        }
    }
}
