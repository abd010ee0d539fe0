import QtQuick
import Kestrivane.Authenticator

// A section of a form: an optional small header over a rounded card of rows.
Column {
    id: root
    property string header
    default property alias rows: card.data
    property alias cardColor: cardBackground.color
    readonly property alias headerItem: headerText
    // The widest of the rows' least widths, with the card's insets.
    readonly property real minimumWidth: {
        let widest = 0
        for (let i = 0; i < card.children.length; ++i)
            widest = Math.max(widest, card.children[i].implicitWidth)
        return widest + 2 * (Theme.margin - Theme.px(4))
    }

    spacing: Theme.px(6)

    Text {
        id: headerText
        objectName: "sectionHeader"
        visible: root.header.length > 0
        leftPadding: Theme.margin + Theme.px(4)
        text: root.header
        color: Theme.secondaryText
        font.pixelSize: Theme.px(13)
        font.weight: Font.DemiBold
        Accessible.role: Accessible.Heading
        Accessible.name: root.header
    }

    Item {
        x: Theme.margin - Theme.px(4)
        width: root.width - 2 * (Theme.margin - Theme.px(4))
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
