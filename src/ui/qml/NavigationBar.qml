import QtQuick
import Kestrivane.Authenticator

// The bar at the top of a navigation page: a large leading title with trailing buttons, or
// (inline) a centred title between a cancellation and a confirmation button. Its implicit width
// is the least at which the title shows whole.
Rectangle {
    id: root
    property string title
    property bool inline: false
    property alias leading: leadingRow.data
    property alias trailing: trailingRow.data
    readonly property alias titleItem: titleText

    implicitHeight: inline ? Theme.px(56) : Theme.px(64)
    implicitWidth: inline ? titleText.implicitWidth + 2 * Math.max(leadingRow.width, trailingRow.width) + 2 * Theme.px(8) + Theme.px(32)
                          : Theme.margin + titleText.implicitWidth + Theme.px(8) + trailingRow.width + Theme.px(10)
    color: "transparent"

    Row {
        id: leadingRow
        anchors.left: parent.left
        anchors.leftMargin: root.inline ? Theme.px(8) : Theme.margin
        anchors.verticalCenter: parent.verticalCenter
        spacing: Theme.px(4)
    }

    Text {
        id: titleText
        objectName: "navigationTitle"
        text: root.title
        color: Theme.text
        elide: Text.ElideRight
        font.pixelSize: root.inline ? Theme.px(17) : Theme.largeTitleSize
        font.weight: root.inline ? Font.DemiBold : Font.Bold
        anchors.verticalCenter: parent.verticalCenter
        x: root.inline ? (root.width - width) / 2 : Theme.margin
        width: root.inline ? Math.min(implicitWidth, root.width - 2 * Math.max(leadingRow.width, trailingRow.width) - Theme.px(32))
                           : Math.min(implicitWidth, trailingRow.x - Theme.margin - Theme.px(8))
        Accessible.role: Accessible.Heading
        Accessible.name: root.title
    }

    Row {
        id: trailingRow
        anchors.right: parent.right
        anchors.rightMargin: root.inline ? Theme.px(8) : Theme.px(10)
        anchors.verticalCenter: parent.verticalCenter
        spacing: Theme.px(4)
    }
}
