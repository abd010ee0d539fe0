pragma Singleton
import QtQuick
import Kestrivane.Authenticator

// Colours, type and metrics of every screen, in a light and a dark palette.
QtObject {
    readonly property bool dark: Appearance.dark

    readonly property color background: dark ? "#0F1115" : "#F3F4F7"
    readonly property color surface: dark ? "#181B21" : "#FFFFFF"
    readonly property color surfaceRaised: dark ? "#20242C" : "#FFFFFF"
    readonly property color fieldFill: dark ? "#232831" : "#F1F2F5"
    readonly property color text: dark ? "#F1F3F6" : "#15171C"
    readonly property color secondaryText: dark ? "#9AA1AD" : "#6B707B"
    readonly property color tertiaryText: dark ? "#6A717D" : "#A3A8B2"
    readonly property color separator: dark ? "#2A2F38" : "#E4E6EB"
    readonly property color accent: dark ? "#6D9BFF" : "#2F62E9"
    readonly property color accentPressed: dark ? "#5684EE" : "#244FC4"
    readonly property color accentSoft: dark ? "#1F2A44" : "#E8EEFD"
    readonly property color red: dark ? "#FF6B6B" : "#D93636"
    readonly property color redFill: dark ? "#E5484D" : "#E5484D"
    readonly property color green: dark ? "#4CC38A" : "#1F9D5B"
    readonly property color dim: dark ? "#99000000" : "#66000000"
    readonly property color accentText: "#FFFFFF"

    // Type scale: large title, title 3, headline, body, subheadline, caption.
    readonly property int largeTitleSize: 30
    readonly property int titleSize: 20
    readonly property int headlineSize: 16
    readonly property int bodySize: 15
    readonly property int subheadlineSize: 14
    readonly property int captionSize: 12
    readonly property int codeSize: 32
    readonly property string monospaceFamily: "DejaVu Sans Mono"

    readonly property int margin: 20
    readonly property int maxContentWidth: 640
    readonly property int radius: 12

}
