import QtQuick
import QtQuick.Templates as T
import Kestrivane.Authenticator

// A borderless, icon-only button. `text` is its action: the accessibility name and the tooltip
// say it, the icon shows it to the eye.
T.ToolButton {
    id: control
    property string iconName
    property color tint: Theme.accent
    property int iconSize: Theme.iconSize
    // The keyboard shortcut of the button's action, as the tooltip shows it ("Ctrl+N").
    property string shortcut

    implicitWidth: Theme.touchTarget
    implicitHeight: Theme.touchTarget
    focusPolicy: Qt.TabFocus
    display: T.AbstractButton.IconOnly
    // The tooltip needs the hover, whatever the platform's default.
    hoverEnabled: true
    Accessible.name: text

    background: Rectangle {
        radius: width / 2
        color: control.down ? Theme.accentSoft : (control.hovered ? Theme.hoverFill : "transparent")
        border.width: control.visualFocus ? Theme.focusRing : 0
        border.color: Theme.accent
    }
    contentItem: Item {
        Icon {
            anchors.centerIn: parent
            symbol: control.iconName
            size: control.iconSize
            color: control.enabled ? control.tint : Theme.tertiaryText
        }
    }

    // Made while the pointer or the keyboard focus is on the button: a list of rows carries no
    // idle tooltips.
    Loader {
        id: toolTipLoader
        active: (control.hovered || control.visualFocus) && control.text.length > 0
        sourceComponent: Component {
            ThemedToolTip {
                parent: control
                text: control.shortcut.length > 0 ? qsTr("%1 (%2)").arg(control.text).arg(control.shortcut) : control.text
                visible: true
            }
        }
    }
    // The tooltip while it exists, else null.
    readonly property var toolTip: toolTipLoader.item
}
