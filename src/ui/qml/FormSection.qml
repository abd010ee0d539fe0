import QtQuick
import Kestrivane.Authenticator

// A section of a form: an optional small header over a rounded card of rows.
Column {
    id: root
    property string header
    default property alias rows: card.data
    property alias cardColor: cardBackground.color

    spacing: 6

    Text {
        visible: root.header.length > 0
        leftPadding: Theme.margin + 4
        text: root.header.toUpperCase()
        color: Theme.secondaryText
        font.pixelSize: Theme.captionSize
        font.weight: Font.DemiBold
        font.letterSpacing: 0.6
        Accessible.role: Accessible.Heading
        Accessible.name: root.header
    }

    Item {
        x: Theme.margin - 4
        width: root.width - 2 * (Theme.margin - 4)
        height: card.implicitHeight

        Rectangle {
            id: cardBackground
            anchors.fill: parent
            radius: Theme.radius
            color: Theme.surfaceRaised
        }
        Column {
            id: card
            width: parent.width
        }
    }
}
