import QtQuick
import QtQuick.Templates as T
import Kestrivane.Authenticator

// A modal sheet that rises from the bottom of the window, a dialog to the accessibility layer.
// While it is open the keyboard focus stays inside it and nothing behind it takes input.
// Escape, a click on the dimmed strip above it or a drag of its grabber down closes it. Its
// content is built afresh every time it opens and destroyed when it closes, so nothing typed
// survives a dismissal.
T.Dialog {
    id: root
    // The content's QML file and its initial properties. A file rather than a Component: the
    // content's types are then loaded the first time the sheet opens, not before the window's
    // first frame.
    property url contentSource
    property var contentProperties: ({})
    readonly property Item contentItemLoaded: loader.item
    readonly property alias grabber: grabber
    readonly property int topGap: Theme.px(14)
    property Item previousFocus: null

    parent: T.Overlay.overlay
    modal: true
    dim: true
    focus: true
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnReleaseOutside
    width: parent ? Math.min(parent.width, Theme.maxContentWidth) : 0
    height: parent ? parent.height - topGap : 0
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: topGap
    padding: 0
    topPadding: Theme.px(10)

    T.Overlay.modal: Rectangle {
        color: Theme.dim
    }

    enter: Transition {
        NumberAnimation {
            property: "y"
            from: root.parent ? root.parent.height : 0
            to: root.topGap
            duration: 220
            easing.type: Easing.OutCubic
        }
    }
    exit: Transition {
        NumberAnimation {
            property: "y"
            to: root.parent ? root.parent.height : 0
            duration: 180
            easing.type: Easing.InCubic
        }
    }

    onAboutToShow: {
        // What had the focus gets it back when the sheet closes.
        previousFocus = parent ? parent.Window.activeFocusItem : null
        y = topGap
        if (!loader.active) {
            loader.setSource(contentSource, contentProperties)
            loader.active = true
        }
        if (loader.item)
            loader.item.forceActiveFocus()
    }
    onClosed: {
        loader.active = false
        if (previousFocus)
            previousFocus.forceActiveFocus()
        previousFocus = null
    }

    NumberAnimation {
        id: springBack
        target: root
        property: "y"
        to: root.topGap
        duration: 160
        easing.type: Easing.OutCubic
    }

    background: Rectangle {
        radius: Theme.px(16)
        color: Theme.background
        Rectangle {
            // Square off the bottom corners.
            anchors.bottom: parent.bottom
            width: parent.width
            height: parent.radius
            color: parent.color
        }
    }

    contentItem: Item {
        Loader {
            id: loader
            anchors.fill: parent
            active: false
            focus: true
        }

        Item {
            id: grabber
            objectName: "sheetGrabber"
            // Over the sheet's top edge, from the very top down into the content's margin.
            y: -root.topPadding
            anchors.horizontalCenter: parent.horizontalCenter
            width: Theme.px(120)
            height: Theme.px(18)
            Rectangle {
                anchors.centerIn: parent
                width: Theme.px(36)
                height: Theme.px(5)
                radius: height / 2
                color: Theme.tertiaryText
                opacity: 0.6
            }
            DragHandler {
                target: null
                xAxis.enabled: false
                yAxis.enabled: true
                onTranslationChanged: if (active && root.opened) root.y = root.topGap + Math.max(0, translation.y)
                onActiveChanged: {
                    if (active || !root.visible)
                        return
                    if (root.y - root.topGap > root.height * 0.2)
                        root.close()
                    else
                        springBack.restart()
                }
            }
        }
    }
}
