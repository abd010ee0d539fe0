import QtQuick
import QtQuick.Templates as T
import Kestrivane.Authenticator

// A form row with its label on the left and the options as a segmented control: one exclusive
// button per option. Left and Right move the choice from the keyboard.
FocusScope {
    id: root
    property string label
    property var options: []
    property int currentIndex: 0
    signal activated(int index)

    width: parent ? parent.width : implicitWidth
    implicitWidth: labelText.implicitWidth + track.width + Theme.px(40)
    implicitHeight: Theme.formRowHeight
    activeFocusOnTab: true
    Accessible.role: Accessible.List
    Accessible.name: label
    Accessible.description: options[currentIndex] ?? ""

    Keys.onLeftPressed: if (currentIndex > 0) activated(currentIndex - 1)
    Keys.onRightPressed: if (currentIndex < options.length - 1) activated(currentIndex + 1)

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

    Rectangle {
        id: track
        anchors.right: parent.right
        anchors.rightMargin: Theme.px(12)
        anchors.verticalCenter: parent.verticalCenter
        width: segments.width + Theme.px(4)
        height: Theme.px(34)
        radius: Theme.px(9)
        color: Theme.fieldFill
        border.width: root.activeFocus ? Theme.focusRing : 0
        border.color: Theme.accent

        readonly property real segmentWidth: {
            let widest = Theme.px(68)
            for (let i = 0; i < repeater.count; ++i)
                widest = Math.max(widest, repeater.itemAt(i) ? repeater.itemAt(i).implicitWidth : 0)
            return widest
        }

        Rectangle {
            // The thumb under the chosen option.
            y: Theme.px(2)
            x: Theme.px(2) + root.currentIndex * track.segmentWidth
            width: track.segmentWidth
            height: parent.height - Theme.px(4)
            radius: Theme.px(7)
            color: Theme.segmentThumb
            Behavior on x { NumberAnimation { duration: 140; easing.type: Easing.OutCubic } }
        }

        Row {
            id: segments
            x: Theme.px(2)
            height: parent.height
            Repeater {
                id: repeater
                model: root.options
                delegate: T.Button {
                    id: option
                    required property string modelData
                    required property int index
                    objectName: "option-" + modelData
                    width: track.segmentWidth
                    height: segments.height
                    implicitWidth: implicitContentWidth + Theme.px(16)
                    focusPolicy: Qt.NoFocus
                    readonly property bool selected: root.currentIndex === index
                    text: modelData
                    Accessible.role: Accessible.RadioButton
                    Accessible.name: text
                    Accessible.checkable: true
                    Accessible.checked: selected
                    onClicked: root.activated(index)
                    contentItem: Text {
                        text: option.text
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        color: Theme.text
                        font.pixelSize: Theme.px(13)
                        font.weight: option.selected ? Font.DemiBold : Font.Normal
                    }
                    background: null
                }
            }
        }
    }
}
