import QtQuick
import QtQuick.Templates as T
import Kestrivane.Authenticator

// The keyboard shortcuts of the codes list, in a small modal dialog. Escape or "Close" ends it.
T.Dialog {
    id: root
    readonly property var shortcuts: [
        { keys: qsTr("Ctrl+N"), action: qsTr("Add a token") },
        { keys: qsTr("Ctrl+F"), action: qsTr("Search the tokens") },
        { keys: qsTr("Escape"), action: qsTr("Clear and close the search") },
        { keys: qsTr("Up, Down"), action: qsTr("The token above or below") },
        { keys: qsTr("Ctrl+C"), action: qsTr("Copy the focused token's code") },
        { keys: qsTr("Enter"), action: qsTr("Copy the code (on a row's copy button)") },
        { keys: qsTr("Delete"), action: qsTr("Delete the focused token, with undo") },
        { keys: qsTr("Menu, Shift+F10"), action: qsTr("The focused token's actions") },
        { keys: qsTr("Ctrl+W"), action: qsTr("Close the window") },
        { keys: qsTr("Ctrl+Q"), action: qsTr("Quit") },
        { keys: qsTr("F1, Ctrl+?"), action: qsTr("This list") },
    ]

    parent: T.Overlay.overlay
    modal: true
    dim: true
    focus: true
    title: qsTr("Keyboard shortcuts")
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? Math.round((parent.height - height) / 2) : 0
    width: parent ? Math.min(parent.width - 2 * Theme.px(16), Theme.px(420)) : Theme.px(420)
    padding: Theme.px(20)
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)

    T.Overlay.modal: Rectangle { color: Theme.dim }
    background: Rectangle {
        radius: Theme.radius
        color: Theme.surfaceRaised
    }
    onOpened: closeButton.forceActiveFocus(Qt.TabFocusReason)

    contentItem: Column {
        spacing: Theme.px(10)
        Text {
            text: root.title
            color: Theme.text
            font.pixelSize: Theme.titleSize
            font.weight: Font.DemiBold
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Grid {
            objectName: "shortcutList"
            columns: 2
            columnSpacing: Theme.px(16)
            rowSpacing: Theme.px(6)
            Repeater {
                model: root.shortcuts.length * 2
                Text {
                    required property int index
                    readonly property var entry: root.shortcuts[Math.floor(index / 2)]
                    text: index % 2 === 0 ? entry.keys : entry.action
                    color: Theme.text
                    font.pixelSize: Theme.subheadlineSize
                    font.family: index % 2 === 0 ? Theme.monospaceFamily : Theme.fontFamily
                    width: index % 2 === 0 ? implicitWidth : Math.min(implicitWidth, root.availableWidth - Theme.px(140))
                    wrapMode: Text.Wrap
                    Accessible.ignored: index % 2 === 1
                    Accessible.name: index % 2 === 0 ? entry.keys + ": " + entry.action : ""
                }
            }
        }
        TextButton {
            id: closeButton
            objectName: "closeShortcutsButton"
            anchors.right: parent.right
            text: qsTr("Close")
            emphasized: true
            onClicked: root.close()
        }
    }
}
