import QtQuick
import Kestrivane.Authenticator

// A thin bar at the right edge of a flickable that shows where its content is, while it moves.
Rectangle {
    id: root
    property Flickable flickable

    parent: flickable
    anchors.right: parent ? parent.right : undefined
    anchors.rightMargin: 2
    width: 3
    radius: 1.5
    color: Theme.tertiaryText
    y: flickable ? flickable.visibleArea.yPosition * flickable.height : 0
    height: flickable ? flickable.visibleArea.heightRatio * flickable.height : 0
    visible: flickable && flickable.visibleArea.heightRatio < 1
    opacity: flickable && flickable.moving ? 0.8 : 0
    Behavior on opacity { NumberAnimation { duration: 250 } }
}
