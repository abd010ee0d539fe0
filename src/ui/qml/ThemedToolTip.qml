import QtQuick
import QtQuick.Templates as T
import Kestrivane.Authenticator

// The tooltip of an icon-only button: its name, shown on hover after the desktop's usual delay
// and while the keyboard focus rests on it.
T.ToolTip {
    id: control
    x: parent ? (parent.width - implicitWidth) / 2 : 0
    y: -implicitHeight - Theme.px(6)
    margins: Theme.px(6)
    padding: Theme.px(6)
    leftPadding: Theme.px(9)
    rightPadding: Theme.px(9)
    delay: 600
    timeout: 5000
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutsideParent | T.Popup.CloseOnReleaseOutsideParent
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)

    contentItem: Text {
        text: control.text
        font.pixelSize: Theme.captionSize
        color: Theme.tooltipText
        wrapMode: Text.Wrap
    }
    background: Rectangle {
        radius: Theme.px(6)
        color: Theme.tooltipFill
    }
}
