import QtQuick
import QtQuick.Templates as T
import Kestrivane.Authenticator

// The tab bar at the foot of the window, as wide as the content above it; its tabs are
// TabBarButtons.
T.TabBar {
    id: control

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)
    topPadding: 1

    // Two tabs never scroll: a row of them, which the bar sizes to equal widths.
    contentItem: Row {
        spacing: control.spacing
        Repeater {
            model: control.contentModel
        }
    }
    background: Rectangle {
        color: Theme.surface
        Rectangle {
            width: parent.width
            height: 1
            color: Theme.separator
        }
    }
}
