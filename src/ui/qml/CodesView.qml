import QtQuick
import QtQuick.Controls.Basic
import Kestrivane.Authenticator

// The "Codes" tab: every token with its live code, the empty state, swipe-to-delete and the
// add-token sheet.
Rectangle {
    id: root
    property TokenStore store
    property real fixedTime: 0
    readonly property alias ticker: ticker
    readonly property alias tokens: tokens
    readonly property alias list: list
    readonly property alias addSheet: addSheet
    readonly property bool showingAdd: addSheet.visible

    color: tokens.count === 0 ? Theme.background : Theme.surface

    Ticker {
        id: ticker
        running: root.fixedTime <= 0
        now: root.fixedTime > 0 ? root.fixedTime : now
    }

    TokenListModel {
        id: tokens
        store: root.store
        now: ticker.now
        onRowsInserted: (parent, first, last) => list.positionViewAtIndex(last, ListView.Contain)
    }

    NavigationBar {
        id: bar
        z: 1
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        title: "Kestrivane Auth"
        color: root.color
        trailing: IconButton {
            id: addButton
            objectName: "addTokenButton"
            iconName: "plus"
            iconSize: 24
            Accessible.name: "Add token"
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: "Add token"
            onClicked: addSheet.open()
        }
    }

    EmptyState {
        id: emptyState
        objectName: "emptyState"
        anchors.top: bar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        visible: tokens.count === 0
    }

    ListView {
        id: list
        objectName: "tokenList"
        anchors.top: bar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        visible: tokens.count > 0
        clip: true
        model: tokens
        boundsBehavior: Flickable.StopAtBounds
        reuseItems: true
        keyNavigationEnabled: true
        activeFocusOnTab: true
        highlightFollowsCurrentItem: false
        Accessible.role: Accessible.List
        Accessible.name: "Tokens"
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        Rectangle {
            // Hairline under the bar once the list scrolls beneath it.
            parent: list
            z: 2
            width: list.width
            height: 1
            color: Theme.separator
            visible: !list.atYBeginning
        }

        delegate: SwipeDelegate {
            id: row
            required property int index
            required property string tokenId
            required property string issuer
            required property string account
            required property bool counterBased
            required property string displayCode
            required property bool codeFailed
            required property var secondsRemaining
            required property bool urgent
            required property bool copied

            objectName: "row-" + index
            width: ListView.view.width
            padding: 0
            focusPolicy: Qt.NoFocus
            hoverEnabled: false
            Accessible.name: issuer + ", " + account
            ListView.onPooled: swipe.close()

            background: Rectangle {
                color: Theme.surface
                Rectangle {
                    anchors.bottom: parent.bottom
                    anchors.left: parent.left
                    anchors.leftMargin: Theme.margin
                    anchors.right: parent.right
                    height: 1
                    color: Theme.separator
                }
            }

            contentItem: TokenRow {
                issuer: row.issuer
                account: row.account
                counterBased: row.counterBased
                displayCode: row.displayCode
                codeFailed: row.codeFailed
                secondsRemaining: Number(row.secondsRemaining)
                urgent: row.urgent
                copied: row.copied
                onCopyRequested: tokens.copyCode(row.tokenId)
                onNextRequested: tokens.next(row.tokenId)
                onDeleteRequested: row.swipe.open(SwipeDelegate.Right)
            }

            swipe.right: AbstractButton {
                id: deleteAction
                objectName: "deleteAction"
                width: 92
                height: row.height
                anchors.right: parent.right
                text: "Delete"
                focusPolicy: Qt.StrongFocus
                Accessible.role: Accessible.Button
                Accessible.name: "Delete"
                Accessible.onPressAction: deleteAction.clicked()
                onClicked: tokens.remove(row.tokenId)

                background: Rectangle {
                    color: deleteAction.down ? Qt.darker(Theme.redFill, 1.12) : Theme.redFill
                }
                contentItem: Column {
                    spacing: 4
                    topPadding: (deleteAction.height - height) / 2
                    Icon {
                        anchors.horizontalCenter: parent.horizontalCenter
                        symbol: "trash"
                        size: 22
                        color: "#FFFFFF"
                    }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: deleteAction.text
                        color: "#FFFFFF"
                        font.pixelSize: Theme.captionSize + 1
                        font.weight: Font.DemiBold
                    }
                }
            }
        }

        remove: Transition {
            NumberAnimation { property: "opacity"; to: 0; duration: 140 }
        }
        displaced: Transition {
            NumberAnimation { properties: "y"; duration: 160; easing.type: Easing.OutCubic }
        }
    }

    Sheet {
        id: addSheet
        objectName: "addSheet"
        accessibleName: "Add token"
        content: Component {
            AddTokenView {
                store: root.store
                onDone: addSheet.close()
                onCancelled: addSheet.close()
            }
        }
    }
}
