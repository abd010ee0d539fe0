import QtQuick
import QtQuick.Templates as T
import Kestrivane.Authenticator

// A list row with one destructive action behind its trailing edge. A swipe to the left reveals
// the action and stops there, however far it goes; only a click on the action runs it. A click
// on the row while the action shows hides it again.
T.SwipeDelegate {
    id: control
    property string actionText
    property string actionIcon
    // The action while it shows, else null.
    readonly property Item revealedAction: swipe.rightItem && swipe.position < 0 ? swipe.rightItem : null
    readonly property real actionWidth: Theme.swipeActionWidth
    signal actionTriggered()
    // Escape on the revealed action: the host puts the focus back on the row.
    signal actionDismissed()

    // From the keyboard: reveal the action and give it the focus as soon as it shows.
    function revealAndFocus() {
        focusActionWhenShown = true
        swipe.open(T.SwipeDelegate.Right)
        focusShownAction()
    }
    property bool focusActionWhenShown: false
    function focusShownAction() {
        if (!focusActionWhenShown || !swipe.rightItem || !swipe.rightItem.visible)
            return
        focusActionWhenShown = false
        swipe.rightItem.forceActiveFocus(Qt.TabFocusReason)
    }
    swipe.onPositionChanged: focusShownAction()

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)
    padding: 0
    // The row's own buttons take the focus; the row itself is a container.
    focusPolicy: Qt.NoFocus
    hoverEnabled: false
    clip: true
    onClicked: if (swipe.position !== 0) swipe.close()

    swipe.transition: Transition {
        SmoothedAnimation { velocity: 4; easing.type: Easing.OutCubic }
    }

    swipe.right: T.Button {
        id: action
        objectName: "deleteAction"
        anchors.right: parent ? parent.right : undefined
        width: control.actionWidth
        height: control.height
        text: control.actionText
        focusPolicy: Qt.TabFocus
        // Only a revealed action is a stop of the keyboard's Tab chain.
        activeFocusOnTab: control.swipe.position <= -1 || activeFocus
        Accessible.name: text
        onClicked: control.actionTriggered()
        Keys.onEscapePressed: {
            control.actionDismissed()
            control.swipe.close()
        }

        background: Rectangle {
            color: action.down ? Qt.darker(Theme.redFill, 1.12) : Theme.redFill
            border.width: action.visualFocus ? Theme.focusRing : 0
            border.color: Theme.text
        }
        contentItem: Item {
            Column {
                anchors.centerIn: parent
                spacing: Theme.space4
                Icon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    symbol: control.actionIcon
                    size: Theme.iconSize
                    color: "#FFFFFF"
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: action.text
                    color: "#FFFFFF"
                    font.pixelSize: Theme.footnoteSize
                    font.weight: Font.DemiBold
                }
            }
        }
    }
}
