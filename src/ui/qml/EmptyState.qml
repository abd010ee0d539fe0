import QtQuick
import Kestrivane.Authenticator

// What the "Codes" tab shows before the first token exists.
Item {
    id: root

    Column {
        id: column
        anchors.centerIn: parent
        width: parent.width
        spacing: Theme.px(12)

        Icon {
            objectName: "emptyStateIcon"
            anchors.horizontalCenter: parent.horizontalCenter
            symbol: "key.horizontal"
            size: Theme.px(44)
            color: Theme.secondaryText
        }
        Text {
            objectName: "emptyStateTitle"
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(implicitWidth, parent.width - 2 * Theme.margin)
            text: qsTr("No tokens yet")
            color: Theme.text
            font.pixelSize: Theme.titleSize
            font.weight: Font.DemiBold
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
        }
        Text {
            objectName: "emptyStateMessage"
            x: Theme.margin
            width: parent.width - 2 * Theme.margin
            text: qsTr("Add an otpauth URI or enter a shared secret to create your first Kestrivane Authenticator token.")
            color: Theme.secondaryText
            font.pixelSize: Theme.bodySize
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            lineHeight: 1.15
        }
    }
}
