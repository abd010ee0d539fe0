import QtQuick
import Kestrivane.Authenticator

// A form row with its label on the left and a − / + pair on the right. Up and Down (or + and −)
// step it from the keyboard.
FocusScope {
    id: root
    property string label
    property int value
    property int from: 0
    property int to: 100
    property int stepSize: 1
    signal moved(int value)

    function increase() { if (value < to) moved(Math.min(to, value + stepSize)) }
    function decrease() { if (value > from) moved(Math.max(from, value - stepSize)) }

    width: parent ? parent.width : 300
    height: 52
    activeFocusOnTab: true
    Accessible.role: Accessible.SpinBox
    Accessible.name: label
    Accessible.onIncreaseAction: increase()
    Accessible.onDecreaseAction: decrease()

    Keys.onUpPressed: increase()
    Keys.onDownPressed: decrease()
    Keys.onPressed: (event) => {
        if (event.text === "+") { increase(); event.accepted = true }
        else if (event.text === "-") { decrease(); event.accepted = true }
    }

    Text {
        anchors.left: parent.left
        anchors.leftMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        text: root.label
        color: Theme.text
        font.pixelSize: Theme.bodySize + 1
    }

    Rectangle {
        id: pair
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        width: 100
        height: 34
        radius: 9
        color: Theme.fieldFill
        border.width: root.activeFocus ? 2 : 0
        border.color: Theme.accent

        Rectangle {
            anchors.centerIn: parent
            width: 1
            height: parent.height - 14
            color: Theme.separator
        }

        ButtonBase {
            id: minus
            objectName: "decrease"
            width: parent.width / 2
            height: parent.height
            text: "Decrease"
            activeFocusOnTab: false
            enabled: root.value > root.from
            onClicked: root.decrease()
            Rectangle {
                anchors.fill: parent
                anchors.margins: 2
                radius: 7
                color: minus.down ? Theme.separator : "transparent"
            }
            Rectangle {
                anchors.centerIn: parent
                width: 14
                height: 2
                radius: 1
                color: minus.enabled ? Theme.text : Theme.tertiaryText
            }
        }
        ButtonBase {
            id: plus
            objectName: "increase"
            x: parent.width / 2
            width: parent.width / 2
            height: parent.height
            text: "Increase"
            activeFocusOnTab: false
            enabled: root.value < root.to
            onClicked: root.increase()
            Rectangle {
                anchors.fill: parent
                anchors.margins: 2
                radius: 7
                color: plus.down ? Theme.separator : "transparent"
            }
            Icon {
                anchors.centerIn: parent
                symbol: "plus"
                size: 16
                color: plus.enabled ? Theme.text : Theme.tertiaryText
            }
        }
    }
}
