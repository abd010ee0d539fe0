import QtQuick
import QtQuick.Templates as T
import Kestrivane.Authenticator

// The context menu of a row of the codes list: copy its code, edit its names, delete it.
T.Menu {
    id: root
    property string tokenId
    signal copyChosen(string tokenId)
    signal editChosen(string tokenId)
    signal deleteChosen(string tokenId)

    // Opens for the row's token at a point of `item`, or under it from the keyboard.
    function openFor(id, item, x, y) {
        tokenId = id
        popup(item, x, y)
    }

    modal: true
    dim: false
    padding: Theme.px(6)
    implicitWidth: Math.max(Theme.px(180), contentItem.implicitWidth + leftPadding + rightPadding)
    implicitHeight: contentItem.implicitHeight + topPadding + bottomPadding

    delegate: T.MenuItem {
        id: item
        implicitWidth: Math.max(Theme.px(160), contentItem.implicitWidth + leftPadding + rightPadding)
        implicitHeight: Theme.px(36)
        leftPadding: Theme.px(12)
        rightPadding: Theme.px(12)
        hoverEnabled: true
        Accessible.name: text
        readonly property bool destructive: item.action && item.action.objectName === "deleteItem"
        // The action's key on the row, dimmed at the trailing end, as desktop menus show it.
        readonly property string keys: item.action && item.action.keys !== undefined ? item.action.keys : ""
        contentItem: Item {
            implicitWidth: label.implicitWidth + (keysText.text.length > 0 ? keysText.implicitWidth + Theme.px(24) : 0)
            implicitHeight: label.implicitHeight
            Text {
                id: label
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                text: item.text
                color: item.destructive ? Theme.red : Theme.text
                font.pixelSize: Theme.bodySize
            }
            Text {
                id: keysText
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: item.keys
                color: Theme.secondaryText
                font.pixelSize: Theme.subheadlineSize
                Accessible.ignored: true
            }
        }
        Accessible.description: keys
        background: Rectangle {
            radius: Theme.smallRadius
            color: item.highlighted || item.down ? Theme.accentSoft : "transparent"
        }
    }

    contentItem: ListView {
        implicitHeight: contentHeight
        implicitWidth: {
            let widest = 0
            for (let i = 0; i < count; ++i) {
                const it = itemAtIndex(i)
                if (it)
                    widest = Math.max(widest, it.implicitWidth)
            }
            return widest
        }
        model: root.contentModel
        interactive: false
        currentIndex: root.currentIndex
        clip: true
    }

    background: Rectangle {
        radius: Theme.radius
        color: Theme.surfaceRaised
        border.width: 1
        border.color: Theme.separator
    }

    T.Action {
        objectName: "copyItem"
        text: qsTr("Copy code")
        property string keys: qsTr("Ctrl+C")
        onTriggered: root.copyChosen(root.tokenId)
    }
    T.Action {
        objectName: "editItem"
        text: qsTr("Edit…")
        onTriggered: root.editChosen(root.tokenId)
    }
    T.Action {
        objectName: "deleteItem"
        text: qsTr("Delete")
        property string keys: qsTr("Delete")
        onTriggered: root.deleteChosen(root.tokenId)
    }
}
