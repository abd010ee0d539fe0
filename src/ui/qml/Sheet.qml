import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Kestrivane.Authenticator

// A modal sheet that rises from the bottom of the window. Escape, a tap on the dimmed strip
// above it or a drag of its grabber down closes it. Its content is built afresh every time it
// opens and destroyed when it closes, so nothing typed survives a dismissal.
Popup {
    id: root
    property Component content
    property string accessibleName
    readonly property Item contentItemLoaded: loader.item

    parent: T.Overlay.overlay
    x: 0
    width: parent ? parent.width : 0
    height: parent ? parent.height - topGap : 0
    y: (parent ? parent.height : 0) - height + dragOffset
    readonly property int topGap: 14
    property real dragOffset: 0

    modal: true
    focus: true
    padding: 0
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    onAboutToShow: dragOffset = 0
    // The first field of the content takes the keyboard as soon as the sheet is up.
    onOpened: if (loader.item) loader.item.forceActiveFocus()

    T.Overlay.modal: Rectangle { color: Theme.dim }

    enter: Transition {
        NumberAnimation { property: "dragOffset"; from: root.height; to: 0; duration: 220; easing.type: Easing.OutCubic }
    }
    exit: Transition {
        NumberAnimation { property: "dragOffset"; to: root.height; duration: 180; easing.type: Easing.InCubic }
    }

    background: Item {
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
    }

    contentItem: Item {
        Accessible.role: Accessible.Dialog
        Accessible.name: root.accessibleName

        Loader {
            id: loader
            anchors.fill: parent
            anchors.topMargin: 10
            active: root.visible
            sourceComponent: root.content
            focus: true
        }

        Item {
            id: grabber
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
                target: null
                yAxis.enabled: true
                xAxis.enabled: false
                onTranslationChanged: root.dragOffset = Math.max(0, translation.y)
                onActiveChanged: {
                    if (active)
                        return
                    if (root.dragOffset > root.height * 0.2)
                        root.close()
                    else
                        root.dragOffset = 0
                }
            }
        }
    }
}
