import QtQuick
import Kestrivane.Authenticator

// The bar at the top of a navigation page: a large leading title with trailing buttons, or
// (inline) a centred title between a cancellation and a confirmation button.
Rectangle {
    id: root
    property string title
    property bool inline: false
    property alias leading: leadingRow.data
    property alias trailing: trailingRow.data

    implicitHeight: inline ? 56 : 64
    color: "transparent"

    Row {
        id: leadingRow
        anchors.left: parent.left
        anchors.leftMargin: root.inline ? 8 : Theme.margin
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4
    }

    Text {
        id: titleText
        objectName: "navigationTitle"
        text: root.title
        color: Theme.text
        elide: Text.ElideRight
        font.pixelSize: root.inline ? Theme.headlineSize + 1 : Theme.largeTitleSize
        font.weight: root.inline ? Font.DemiBold : Font.Bold
        anchors.verticalCenter: parent.verticalCenter
        x: root.inline ? (root.width - width) / 2 : Theme.margin
        width: root.inline ? Math.min(implicitWidth, root.width - 2 * Math.max(leadingRow.width, trailingRow.width) - 32)
                           : Math.min(implicitWidth, trailingRow.x - Theme.margin - 8)
        Accessible.role: Accessible.Heading
        Accessible.name: root.title
    }

    Row {
        id: trailingRow
        anchors.right: parent.right
        anchors.rightMargin: root.inline ? 8 : 10
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4
    }
}
