import QtQuick
import Kestrivane.Authenticator

// A form row with its label on the left and the options as a segmented control. Left and Right
// move the choice from the keyboard.
Item {
    id: root
    property string label
    property var options: []
    property int currentIndex: 0
    signal activated(int index)

    width: parent ? parent.width : 300
    implicitHeight: 52
    activeFocusOnTab: true
    Accessible.role: Accessible.ComboBox
    Accessible.name: label
    Accessible.description: options[currentIndex] ?? ""

    Keys.onLeftPressed: if (currentIndex > 0) activated(currentIndex - 1)
    Keys.onRightPressed: if (currentIndex < options.length - 1) activated(currentIndex + 1)

    Text {
        anchors.left: parent.left
        anchors.leftMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        text: root.label
        color: Theme.text
        font.pixelSize: Theme.bodySize + 1
    }

    Rectangle {
        id: track
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        width: segments.width + 4
        height: 34
        radius: 9
        color: Theme.fieldFill
        border.width: root.activeFocus ? 2 : 0
        border.color: Theme.accent

        Rectangle {
            // The thumb under the chosen option.
            y: 2
            x: 2 + root.currentIndex * (segments.width / Math.max(1, root.options.length))
            width: segments.width / Math.max(1, root.options.length)
            height: parent.height - 4
            radius: 7
            color: Theme.dark ? "#3A404B" : "#FFFFFF"
            Behavior on x { NumberAnimation { duration: 140; easing.type: Easing.OutCubic } }
        }

        Row {
            id: segments
            x: 2
            height: parent.height
            Repeater {
                model: root.options
                delegate: ButtonBase {
                    id: option
                    required property string modelData
                    required property int index
                    objectName: "option-" + modelData
                    width: 68
                    height: segments.height
                    activeFocusOnTab: false
                    text: modelData
                    readonly property bool checked: root.currentIndex === index
                    Accessible.role: Accessible.RadioButton
                    Accessible.checkable: true
                    Accessible.checked: checked
                    onClicked: root.activated(index)
                    Text {
                        anchors.fill: parent
                        text: option.text
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        color: Theme.text
                        font.pixelSize: Theme.captionSize + 1
                        font.weight: option.checked ? Font.DemiBold : Font.Normal
                    }
                }
            }
        }
    }
}
