import QtQuick
import Kestrivane.Authenticator

// A modal sheet that rises from the bottom of the window. Escape, a tap on the dimmed strip
// above it or a drag of its grabber down closes it. Its content is built afresh every time it
// opens and destroyed when it closes, so nothing typed survives a dismissal.
FocusScope {
    id: root
    // The content's QML file and its initial properties. A file rather than a Component: the
    // content's types are then loaded the first time the sheet opens, not before the window's
    // first frame.
    property url contentSource
    property var contentProperties: ({})
    property string accessibleName
    readonly property Item contentItemLoaded: loader.item
    // Requested on screen; `opened` once it has finished rising.
    property bool shown: false
    property bool opened: false
    readonly property int topGap: 14
    signal closed()

    parent: Window.contentItem
    anchors.fill: parent
    z: 100
    visible: shown || slideOut.running
    property Item previousFocus: null

    function open() {
        if (shown)
            return
        previousFocus = Window.activeFocusItem
        slideOut.stop()
        shown = true
        if (!loader.active) {
            loader.setSource(contentSource, contentProperties)
            loader.active = true
        }
        if (loader.item)
            loader.item.forceActiveFocus()
        slideIn.from = panel.y
        slideIn.restart()
    }
    function close() {
        if (!shown)
            return
        shown = false
        opened = false
        slideIn.stop()
        slideOut.from = panel.y
        slideOut.restart()
        closed()
        if (previousFocus)
            previousFocus.forceActiveFocus()
    }

    NumberAnimation {
        id: slideIn
        target: panel
        property: "y"
        to: root.topGap
        duration: 220
        easing.type: Easing.OutCubic
        onFinished: root.opened = true
    }
    NumberAnimation {
        id: slideOut
        target: panel
        property: "y"
        to: root.height
        duration: 180
        easing.type: Easing.InCubic
        onFinished: loader.active = false
    }

    Keys.onEscapePressed: close()

    Rectangle {
        id: dim
        anchors.fill: parent
        color: Theme.dim
        opacity: root.shown ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 200 } }
        MouseArea {
            // Modal: nothing under the sheet takes a click; one on the strip closes it.
            anchors.fill: parent
            hoverEnabled: true
            onClicked: root.close()
            onWheel: (wheel) => { wheel.accepted = true }
        }
    }

    Item {
        id: panel
        width: Math.min(parent.width, Theme.maxContentWidth)
        anchors.horizontalCenter: parent.horizontalCenter
        height: parent.height - root.topGap
        y: root.height
        Accessible.role: Accessible.Dialog
        Accessible.name: root.accessibleName

        MouseArea {
            // Clicks on the sheet's own background stay in the sheet.
            anchors.fill: parent
            onWheel: (wheel) => { wheel.accepted = true }
        }
        Rectangle {
            anchors.fill: parent
            radius: 16
            color: Theme.background
        }
        Rectangle {
            // Square off the bottom corners.
            anchors.bottom: parent.bottom
            width: parent.width
            height: 16
            color: Theme.background
        }

        Loader {
            id: loader
            anchors.fill: parent
            anchors.topMargin: 10
            active: false
            focus: true
        }

        Item {
            id: grabber
            objectName: "sheetGrabber"
            anchors.top: parent.top
            anchors.horizontalCenter: parent.horizontalCenter
            width: 120
            height: 18
            Rectangle {
                anchors.centerIn: parent
                width: 36
                height: 5
                radius: 2.5
                color: Theme.tertiaryText
                opacity: 0.6
            }
            DragHandler {
                id: grabberDrag
                target: null
                xAxis.enabled: false
                yAxis.enabled: true
                onTranslationChanged: if (active && root.opened) panel.y = root.topGap + Math.max(0, translation.y)
                onActiveChanged: {
                    if (active || !root.shown)
                        return
                    if (panel.y - root.topGap > panel.height * 0.2)
                        root.close()
                    else
                        slideIn.restart()
                }
            }
        }
    }
}
