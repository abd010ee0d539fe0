pragma Singleton
import QtQuick
import Kestrivane.Authenticator

// Colours, type and metrics of every screen, in a light and a dark palette. Every size is
// relative to the desktop's font: the body text is the application font's size and the rest
// of the type scale and the metrics follow it, so a larger desktop font makes the whole app
// larger. The accent is the desktop's highlight where it sets one.
QtObject {
    id: theme
    readonly property bool dark: Appearance.dark

    readonly property color background: dark ? "#0F1115" : "#F3F4F7"
    readonly property color surface: dark ? "#181B21" : "#FFFFFF"
    readonly property color surfaceRaised: dark ? "#20242C" : "#FFFFFF"
    readonly property color fieldFill: dark ? "#232831" : "#F1F2F5"
    readonly property color segmentThumb: dark ? "#3A404B" : "#FFFFFF"
    readonly property color text: dark ? "#F1F3F6" : "#15171C"
    readonly property color secondaryText: dark ? "#9AA1AD" : "#6B707B"
    readonly property color tertiaryText: dark ? "#6A717D" : "#A3A8B2"
    readonly property color separator: dark ? "#2A2F38" : "#E4E6EB"
    readonly property color ownAccent: dark ? "#6D9BFF" : "#2F62E9"
    // The desktop's highlight, lightened on the dark palette until it reads on a dark surface.
    readonly property color accent: {
        if (!Appearance.hasHighlight)
            return ownAccent
        const h = Appearance.highlight
        return dark && h.hslLightness < 0.55 ? Qt.hsla(h.hslHue, h.hslSaturation, 0.62, 1) : h
    }
    readonly property color accentPressed: Qt.darker(accent, 1.15)
    readonly property color accentSoft: Qt.tint(surface, Qt.rgba(accent.r, accent.g, accent.b, dark ? 0.2 : 0.11))
    readonly property color hoverFill: Qt.rgba(accent.r, accent.g, accent.b, 0.08)
    readonly property color red: dark ? "#FF6B6B" : "#D93636"
    readonly property color redFill: "#E5484D"
    readonly property color green: dark ? "#4CC38A" : "#1F9D5B"
    readonly property color dim: dark ? "#99000000" : "#66000000"
    readonly property color accentText: "#FFFFFF"
    readonly property color tooltipFill: dark ? "#E8EAEE" : "#2A2D34"
    readonly property color tooltipText: dark ? "#15171C" : "#FFFFFF"

    // The app was drawn for a 15-pixel body text; `scale` carries that drawing to the desktop's.
    readonly property int bodySize: Appearance.fontPixelSize
    readonly property real scale: bodySize / 15
    function px(size) { return Math.round(size * scale) }

    // Type scale: large title, title 3, headline, body, subheadline, caption, the code.
    readonly property int largeTitleSize: px(30)
    readonly property int titleSize: px(20)
    readonly property int headlineSize: px(16)
    readonly property int subheadlineSize: px(14)
    readonly property int captionSize: px(12)
    readonly property int codeSize: px(32)
    readonly property string fontFamily: Appearance.fontFamily
    readonly property string monospaceFamily: Appearance.fixedFontFamily

    // The steps of spacing, precomputed: the rows' bindings read them instead of calling px().
    readonly property int space1: px(1)
    readonly property int space2: px(2)
    readonly property int space4: px(4)
    readonly property int space6: px(6)
    readonly property int space8: px(8)
    readonly property int space12: px(12)
    readonly property int space14: px(14)
    readonly property int footnoteSize: px(13)
    readonly property int compactButtonHeight: px(28)
    readonly property int buttonHeight: px(32)
    readonly property int swipeActionWidth: px(92)

    readonly property int margin: px(20)
    readonly property int maxContentWidth: px(640)
    readonly property int radius: px(12)
    readonly property int smallRadius: px(8)
    readonly property int focusRing: Math.max(2, px(2))
    readonly property int iconSize: px(22)
    readonly property int barIconSize: px(24)
    readonly property int touchTarget: px(44)
    readonly property int formRowHeight: px(52)
    readonly property int fieldHeight: px(50)
}
