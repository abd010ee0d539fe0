import QtQuick
import QtQuick.Controls
import Kestrivane.Authenticator

// A modal dialog of the import and export flows, centred over the window in the app's colours
// (light or dark), with the dimmed backdrop of the add-token sheet.
Dialog {
    id: root
    modal: true
    focus: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: parent ? Math.min(parent.width - 2 * Theme.space12, Theme.px(420)) : Theme.px(420)
    padding: Theme.space14
    font.family: Theme.fontFamily
    font.pixelSize: Theme.bodySize

    palette.window: Theme.surfaceRaised
    palette.windowText: Theme.text
    palette.base: Theme.fieldFill
    palette.alternateBase: Theme.fieldFill
    palette.text: Theme.text
    palette.placeholderText: Theme.tertiaryText
    palette.button: Theme.fieldFill
    palette.buttonText: Theme.accent
    palette.highlight: Theme.accent
    palette.highlightedText: Theme.accentText
    palette.mid: Theme.separator
    palette.dark: Theme.separator
    palette.light: Theme.surfaceRaised
    palette.midlight: Theme.separator
    palette.shadow: Theme.separator

    Overlay.modal: Rectangle {
        color: Theme.dim
    }
}
