import QtQuick
import Kestrivane.Authenticator

// The tab bar at the foot of the window: one label and symbol per tab.
Rectangle {
    id: root
    // [{ label, icon }] in tab order.
    property var tabs: []
    property int currentIndex: 0

    implicitHeight: 62
    color: Theme.surface
    Accessible.role: Accessible.PageTabList

    Rectangle {
        anchors.top: parent.top
        width: parent.width
        height: 1
        color: Theme.separator
    }

    Row {
        anchors.fill: parent
        anchors.topMargin: 1
        Repeater {
            model: root.tabs
            delegate: ButtonBase {
                id: tab
                required property var modelData
                required property int index
                readonly property bool selected: root.currentIndex === index
                objectName: "tab-" + modelData.label
                width: root.width / Math.max(1, root.tabs.length)
                height: parent.height
                text: modelData.label
                Accessible.role: Accessible.PageTab
                Accessible.name: modelData.label
                Accessible.selected: selected
                onClicked: root.currentIndex = index

                Rectangle {
                    anchors.centerIn: parent
                    width: 84
                    height: parent.height - 12
                    radius: 10
                    color: "transparent"
                    border.width: tab.visualFocus ? 2 : 0
                    border.color: Theme.accent
                }
                Column {
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 3
                    topPadding: 9
                    Icon {
                        anchors.horizontalCenter: parent.horizontalCenter
                        symbol: tab.modelData.icon
                        size: 24
                        color: tab.selected ? Theme.accent : Theme.secondaryText
                    }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: tab.modelData.label
                        font.pixelSize: 11
                        font.weight: Font.DemiBold
                        color: tab.selected ? Theme.accent : Theme.secondaryText
                    }
                }
            }
        }
    }
}
