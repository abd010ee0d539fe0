import QtQuick
import QtQuick.Templates as T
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
    readonly property alias navigationBar: bar
    readonly property bool showingAdd: addSheet.visible
    // The least width at which the title, a row and the add-token form show whole.
    readonly property real minimumWidth: Math.max(bar.implicitWidth, rowMinimumWidth,
                                                  addSheet.contentItemLoaded ? addSheet.contentItemLoaded.minimumWidth : 0)
    // A row with the longest code, 8 digits, in the rows' code font.
    readonly property real rowMinimumWidth: Theme.margin + codeMetrics.advanceWidth + 8 * codeMetrics.font.letterSpacing
                                            + Theme.space12 + Theme.touchTarget + Theme.margin - Theme.space6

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

    TextMetrics {
        id: codeMetrics
        font.family: Theme.monospaceFamily
        font.pixelSize: Theme.codeSize
        font.weight: Font.DemiBold
        font.letterSpacing: Theme.space1
        text: "00000000"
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
            title: qsTr("Kestrivane Auth")
            color: root.color
            trailing: IconButton {
                id: addButton
                objectName: "addTokenButton"
                iconName: "plus"
                iconSize: Theme.barIconSize
                text: qsTr("Add token")
                onClicked: addSheet.open()
            }
        }

        VaultStatusBanner {
            id: vaultStatus
            objectName: "vaultStatusBanner"
            anchors.top: bar.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.margins: Theme.space12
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
            anchors.topMargin: vaultStatus.visible ? Theme.space12 : 0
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
            Accessible.name: qsTr("Tokens")

            T.ScrollIndicator.vertical: ScrollIndicator {}

            Rectangle {
                // Hairline under the bar once the list scrolls beneath it.
                parent: list
                z: 2
                width: list.width
                height: 1
                color: Theme.separator
                visible: !list.atYBeginning
            }

            // A SwipeDelegate takes every press on its own children while it rests, so the row's
            // buttons lie above it rather than inside it and move with its content. A press
            // elsewhere on the row passes through them to the swipe.
            delegate: Item {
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
                readonly property var swipe: swipeRow.swipe
                readonly property real position: swipeRow.swipe.position
                readonly property alias revealedAction: swipeRow.revealedAction
                readonly property alias contentItem: tokenRow

                objectName: "row-" + index
                width: ListView.view.width
                height: swipeRow.height
                Accessible.role: Accessible.ListItem
                Accessible.name: issuer + ", " + account
                // A recycled row starts as a new one: closed and opaque, whatever the row it
                // was last did (the remove transition fades a row out before it is pooled).
                ListView.onPooled: swipeRow.swipe.close()
                ListView.onReused: opacity = 1

                SwipeRow {
                    id: swipeRow
                    width: parent.width
                    actionText: qsTr("Delete")
                    actionIcon: "trash"
                    onActionTriggered: tokens.remove(row.tokenId)
                    onActionDismissed: tokenRow.copyButton.forceActiveFocus(Qt.TabFocusReason)
                    Accessible.ignored: true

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
                    contentItem: Item {
                        implicitHeight: tokenRow.implicitHeight
                    }
                }

                TokenRow {
                    id: tokenRow
                    x: swipeRow.contentItem.x
                    width: row.width
                    height: swipeRow.height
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
                    onDeleteRequested: swipeRow.revealAndFocus()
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
        title: qsTr("Add token")
        contentSource: "AddTokenView.qml"
        contentProperties: ({ store: root.store })
        // The new token is last: once the sheet is gone, bring all of it into view.
        property bool revealNewToken: false
        onClosed: {
            if (revealNewToken)
                list.positionViewAtEnd()
            revealNewToken = false
        }

        Connections {
            target: addSheet.contentItemLoaded
            function onDone() {
                addSheet.revealNewToken = true
                list.positionViewAtEnd()
                addSheet.close()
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
