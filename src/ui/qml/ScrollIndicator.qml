import QtQuick
import QtQuick.Templates as T
import Kestrivane.Authenticator

// A thin bar at the right edge of a flickable that shows where its content is, while it moves.
// Attach it as `T.ScrollIndicator.vertical: ScrollIndicator {}`.
T.ScrollIndicator {
    id: control
    implicitWidth: Theme.px(3) + rightPadding
    rightPadding: Theme.px(2)
    contentItem: Rectangle {
        implicitWidth: Theme.px(3)
        radius: width / 2
        color: Theme.tertiaryText
        visible: control.size < 1.0
        opacity: control.active ? 0.8 : 0
        Behavior on opacity { NumberAnimation { duration: 250 } }
    }
}
