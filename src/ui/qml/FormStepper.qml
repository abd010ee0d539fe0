import QtQuick
import QtQuick.Templates as T
import Kestrivane.Authenticator

// A form row with its label on the left and a spin box's − / + pair on the right. Up and Down
// step it from the keyboard; the value shows in the label.
FocusScope {
    id: root
    property string label
    property int value
    property int from: 0
    property int to: 100
    property int stepSize: 1
    readonly property alias spinBox: spin
    signal moved(int value)

    width: parent ? parent.width : implicitWidth
    implicitWidth: labelText.implicitWidth + spin.implicitWidth + Theme.px(40)
    implicitHeight: Theme.formRowHeight
    // The spin box inside is the Tab stop; focusing the row focuses it.
    Accessible.ignored: true

    Text {
        id: labelText
        anchors.left: parent.left
        anchors.leftMargin: Theme.px(16)
        anchors.verticalCenter: parent.verticalCenter
        text: root.label
        color: Theme.text
        font.pixelSize: Theme.px(16)
        Accessible.ignored: true
    }

    T.SpinBox {
        id: spin
        objectName: "spinBox"
        focus: true
        anchors.right: parent.right
        anchors.rightMargin: Theme.px(12)
        anchors.verticalCenter: parent.verticalCenter
        from: root.from
        to: root.to
        stepSize: root.stepSize
        value: root.value
        editable: false
        implicitWidth: Theme.px(100)
        implicitHeight: Theme.px(34)
        Accessible.name: root.label
        onValueModified: root.moved(value)
        // The value is in the label; the control itself is the pair of buttons.
        contentItem: Item {}

        down.indicator: Item {
            objectName: "decrease"
            x: 0
            width: spin.width / 2
            height: spin.height
            Accessible.role: Accessible.Button
            Accessible.name: qsTr("Decrease")
            Rectangle {
                anchors.fill: parent
                anchors.margins: Theme.px(2)
                radius: Theme.px(7)
                color: spin.down.pressed ? Theme.separator : "transparent"
            }
            Rectangle {
                anchors.centerIn: parent
                width: Theme.px(14)
                height: Math.max(2, Theme.px(2))
                radius: height / 2
                color: spin.value > spin.from ? Theme.text : Theme.tertiaryText
            }
        }
        up.indicator: Item {
            objectName: "increase"
            x: spin.width / 2
            width: spin.width / 2
            height: spin.height
            Accessible.role: Accessible.Button
            Accessible.name: qsTr("Increase")
            Rectangle {
                anchors.fill: parent
                anchors.margins: Theme.px(2)
                radius: Theme.px(7)
                color: spin.up.pressed ? Theme.separator : "transparent"
            }
            Icon {
                anchors.centerIn: parent
                symbol: "plus"
                size: Theme.px(16)
                color: spin.value < spin.to ? Theme.text : Theme.tertiaryText
            }
        }
        background: Rectangle {
            radius: Theme.px(9)
            color: Theme.fieldFill
            border.width: spin.activeFocus ? Theme.focusRing : 0
            border.color: Theme.accent
            Rectangle {
                anchors.centerIn: parent
                width: 1
                height: parent.height - Theme.px(14)
                color: Theme.separator
            }
        }
    }
}
