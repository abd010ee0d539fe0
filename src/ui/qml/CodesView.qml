import QtQuick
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
    }
    Binding {
        // A fixed moment stops the clock there.
        target: ticker
        property: "now"
        value: root.fixedTime
        when: root.fixedTime > 0
        restoreMode: Binding.RestoreNone
    }

    TokenListModel {
        id: tokens
        store: root.store
        now: ticker.now
    }

    // On a wide window the list keeps a readable width, centred.
    Item {
        id: page
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(parent.width, Theme.maxContentWidth)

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
                text: "Add token"
                onClicked: addSheet.open()
            }
        }

        VaultStatusBanner {
            id: vaultStatus
            objectName: "vaultStatusBanner"
            anchors.top: bar.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.margins: 12
            store: root.store
        }

        EmptyState {
            id: emptyState
            objectName: "emptyState"
            anchors.top: vaultStatus.visible ? vaultStatus.bottom : bar.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            // An unread vault is not an empty one: the banner says why instead.
            visible: tokens.count === 0 && !(root.store && root.store.loadFailed)
        }

        ListView {
            id: list
            objectName: "tokenList"
            anchors.top: vaultStatus.visible ? vaultStatus.bottom : bar.bottom
            anchors.topMargin: vaultStatus.visible ? 12 : 0
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            visible: tokens.count > 0
            clip: true
            model: tokens
            boundsBehavior: Flickable.StopAtBounds
            reuseItems: true
            // Only rows on screen exist, so a tick computes codes for those alone.
            cacheBuffer: 0
            Accessible.role: Accessible.List
            Accessible.name: "Tokens"

            ScrollIndicator { flickable: list }

            Rectangle {
                // Hairline under the bar once the list scrolls beneath it.
                parent: list
                z: 2
                width: list.width
                height: 1
                color: Theme.separator
                visible: !list.atYBeginning
            }

            delegate: SwipeRow {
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
                readonly property alias contentItem: tokenRow

                objectName: "row-" + index
                width: ListView.view.width
                height: tokenRow.implicitHeight
                actionText: "Delete"
                actionIcon: "trash"
                Accessible.role: Accessible.ListItem
                Accessible.name: issuer + ", " + account
                ListView.onPooled: close()
                onActionTriggered: tokens.remove(row.tokenId)
                onActionDismissed: tokenRow.copyButton.forceActiveFocus()

                Rectangle {
                    anchors.fill: parent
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

                TokenRow {
                    id: tokenRow
                    width: row.width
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
                    // From the keyboard: Delete on a row's button reveals the action and moves
                    // to it; Enter deletes, Escape hides it again.
                    onDeleteRequested: row.revealAndFocus()
                }
            }

            remove: Transition {
                NumberAnimation { property: "opacity"; to: 0; duration: 140 }
            }
            displaced: Transition {
                NumberAnimation { properties: "y"; duration: 160; easing.type: Easing.OutCubic }
            }
        }

    }

    Sheet {
        id: addSheet
        objectName: "addSheet"
        accessibleName: "Add token"
        contentSource: "AddTokenView.qml"
        contentProperties: ({ store: root.store })

        Connections {
            target: addSheet.contentItemLoaded
            function onDone() {
                addSheet.close()
                // The new token is last: bring it into view.
                list.positionViewAtIndex(list.count - 1, ListView.Contain)
            }
            function onCancelled() { addSheet.close() }
        }
        Binding {
            // The form follows the store the tab is given, as it would as a child of the tab.
            target: addSheet.contentItemLoaded
            property: "store"
            value: root.store
            when: addSheet.contentItemLoaded !== null
            restoreMode: Binding.RestoreNone
        }
    }
}
