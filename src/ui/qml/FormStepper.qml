import QtQuick
import QtQuick.Controls.Basic
import Kestrivane.Authenticator

// A form row with its label on the left and a − / + pair on the right. Up and Down (or + and −)
// step it from the keyboard.
Item {
    id: root
    property string label
    property int value
    property int from: 0
    property int to: 100
    property int stepSize: 1
    signal moved(int value)

    readonly property alias spinBox: spin

    width: parent ? parent.width : 300
    implicitHeight: 52

    Text {
        anchors.left: parent.left
        anchors.leftMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        text: root.label
        color: Theme.text
        font.pixelSize: Theme.bodySize + 1
    }

    SpinBox {
        id: spin
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        from: root.from
        to: root.to
        stepSize: root.stepSize
        value: root.value
        editable: false
        focusPolicy: Qt.StrongFocus
        implicitWidth: 100
        implicitHeight: 34
        Accessible.name: root.label
        onValueModified: root.moved(value)
        Keys.onPressed: (event) => {
            if (event.text === "+") { increase(); valueModified(); event.accepted = true }
            else if (event.text === "-") { decrease(); valueModified(); event.accepted = true }
        }

        contentItem: Item {}
        background: Rectangle {
            radius: 9
            color: Theme.fieldFill
            border.width: spin.visualFocus ? 2 : 0
            border.color: Theme.accent
            Rectangle {
                anchors.centerIn: parent
                width: 1
                height: parent.height - 14
                color: Theme.separator
            }
        }
        down.indicator: Item {
            x: 0
            width: spin.width / 2
            height: spin.height
            Accessible.role: Accessible.Button
            Accessible.name: "Decrease"
            Rectangle {
                anchors.fill: parent
                anchors.margins: 2
                radius: 7
                color: spin.down.pressed ? Theme.separator : "transparent"
            }
            Rectangle {
                anchors.centerIn: parent
                width: 14
                height: 2
                radius: 1
                color: spin.value > spin.from ? Theme.text : Theme.tertiaryText
            }
        }
        up.indicator: Item {
            x: spin.width / 2
            width: spin.width / 2
            height: spin.height
            Accessible.role: Accessible.Button
            Accessible.name: "Increase"
            Rectangle {
                anchors.fill: parent
                anchors.margins: 2
                radius: 7
                color: spin.up.pressed ? Theme.separator : "transparent"
            }
            Icon {
                anchors.centerIn: parent
                symbol: "plus"
                size: 16
                color: spin.value < spin.to ? Theme.text : Theme.tertiaryText
            }
        }
    }
}
