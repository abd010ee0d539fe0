import QtQuick
import QtQuick.Templates as T
import Kestrivane.Authenticator

// The Codes tab's menu of the vault as a whole: "Import…" another authenticator's export or a
// text of URIs, and "Export backup…". Each entry starts its flow of dialogs.
IconButton {
    id: root
    property TokenStore store
    readonly property alias menu: menu
    readonly property alias importFlow: importFlow
    readonly property alias exportFlow: exportFlow

    objectName: "transferMenuButton"
    iconName: "ellipsis.circle"
    iconSize: Theme.barIconSize
    text: qsTr("Import and export")
    Accessible.role: Accessible.ButtonMenu
    onClicked: menu.opened ? menu.close() : menu.open()

    T.Menu {
        id: menu
        objectName: "transferMenu"
        y: root.height
        x: root.width - width
        modal: false
        padding: Theme.space6
        implicitWidth: Math.max(implicitBackgroundWidth, implicitContentWidth + leftPadding + rightPadding)
        implicitHeight: implicitContentHeight + topPadding + bottomPadding

        delegate: T.MenuItem {
            id: item
            implicitWidth: Math.max(Theme.px(200), contentItem.implicitWidth + leftPadding + rightPadding)
            implicitHeight: Theme.touchTarget
            leftPadding: Theme.space12
            rightPadding: Theme.space12
            focusPolicy: Qt.StrongFocus
            contentItem: Text {
                text: item.text
                color: Theme.text
                font.pixelSize: Theme.bodySize
                verticalAlignment: Text.AlignVCenter
            }
            background: Rectangle {
                radius: Theme.smallRadius
                color: item.down ? Theme.accentSoft : (item.highlighted ? Theme.hoverFill : "transparent")
                border.width: item.visualFocus ? Theme.focusRing : 0
                border.color: Theme.accent
            }
        }
        contentItem: ListView {
            implicitHeight: contentHeight
            implicitWidth: contentItem.childrenRect.width
            model: menu.contentModel
            interactive: false
            currentIndex: menu.currentIndex
        }
        background: Rectangle {
            implicitWidth: Theme.px(200)
            radius: Theme.radius
            color: Theme.surfaceRaised
            border.width: 1
            border.color: Theme.separator
        }

        T.Action {
            objectName: "importAction"
            text: qsTr("Import…")
            onTriggered: importFlow.open()
        }
        T.Action {
            objectName: "exportAction"
            text: qsTr("Export backup…")
            onTriggered: exportFlow.open()
        }
    }

    ImportFlow {
        id: importFlow
        store: root.store
    }
    ExportFlow {
        id: exportFlow
        store: root.store
    }
}
