import QtQuick
import QtQuick.Templates as T
import Kestrivane.Authenticator

// The "Codes" tab: every token with its live code, the empty state, search, swipe-to-delete
// with undo, a row's context menu with its edit sheet, and the add-token sheet.
Rectangle {
    id: root
    property TokenStore store
    property real fixedTime: 0
    readonly property alias ticker: ticker
    readonly property alias tokens: tokens
    readonly property alias list: list
    readonly property alias addSheet: addSheet
    readonly property alias editSheet: editSheet
    readonly property alias filtered: filtered
    readonly property alias searchBar: searchBar
    readonly property alias undoNotice: undoNotice
    readonly property alias rowMenu: rowMenu
    readonly property alias shortcutsSheet: shortcutsSheet
    readonly property alias navigationBar: bar
    readonly property alias transferMenu: transferMenu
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
    TokenFilterModel {
        id: filtered
        sourceModel: tokens
        query: searchBar.text
    }

    // The token of the row that holds the keyboard focus, or "".
    function focusedTokenId() {
        for (let item = root.Window.activeFocusItem; item; item = item.parent) {
            if (item.isTokenRow === true)
                return item.tokenId
        }
        return ""
    }
    // The row delegate of a token, when it exists.
    function rowFor(tokenId) {
        for (let i = 0; i < filtered.count; ++i) {
            if (filtered.tokenIdAt(i) === tokenId)
                return list.itemAtIndex(i)
        }
        return null
    }
    function focusRow(index) {
        if (filtered.count === 0) {
            (searchBar.visible ? searchBar.field : addButton).forceActiveFocus(Qt.TabFocusReason)
            return
        }
        index = Math.max(0, Math.min(index, filtered.count - 1))
        list.positionViewAtIndex(index, ListView.Contain)
        const item = list.itemAtIndex(index)
        if (item)
            item.contentItem.copyButton.forceActiveFocus(Qt.TabFocusReason)
    }
    function copyToken(tokenId) {
        if (tokenId.length > 0)
            tokens.copyCode(tokenId)
    }
    // One step, no question asked; the notice offers to take it back.
    function deleteToken(tokenId) {
        if (tokenId.length === 0)
            return
        let index = -1
        for (let i = 0; i < filtered.count; ++i) {
            if (filtered.tokenIdAt(i) === tokenId)
                index = i
        }
        const hadFocus = focusedTokenId() === tokenId
        tokens.remove(tokenId)
        if (tokens.canUndoRemove)
            undoNotice.show(tokens.removedIssuer)
        else
            undoNotice.hide()
        if (hadFocus)
            Qt.callLater(focusRow, index)
    }
    function undoDelete() {
        const row = tokens.undoRemove()
        if (row < 0)
            return
        const id = tokens.data(tokens.index(row, 0), TokenListModel.TokenIdRole)
        Qt.callLater(() => {
            for (let i = 0; i < filtered.count; ++i) {
                if (filtered.tokenIdAt(i) === id) {
                    focusRow(i)
                    return
                }
            }
        })
    }
    function editToken(tokenId) {
        const texts = tokens.storedTexts(tokenId)
        if (texts.issuer === undefined)
            return
        editSheet.contentProperties = { model: tokens, tokenId: tokenId, issuer: texts.issuer, account: texts.account }
        editSheet.open()
    }
    function openMenuFor(tokenId, item, x, y) {
        rowMenu.openFor(tokenId, item, x, y)
    }
    function showSearch() {
        if (root.visible)
            searchBar.show()
    }

    // While a sheet, a menu or any other popup has the focus, the list's shortcuts rest: the
    // keys are theirs. A popup's items live in the window's overlay, outside this page.
    function focusIsOnPage() {
        const focused = root.Window.activeFocusItem
        if (!focused || focused === root.Window.contentItem)
            return true
        for (let item = focused; item; item = item.parent) {
            if (item === root)
                return true
        }
        return false
    }
    readonly property bool shortcutsActive: root.visible && !addSheet.visible && !editSheet.visible
                                            && !rowMenu.visible && !shortcutsSheet.visible && focusIsOnPage()
    Shortcut {
        sequence: "Ctrl+N"
        enabled: root.shortcutsActive
        onActivated: addSheet.open()
    }
    Shortcut {
        sequence: "Ctrl+F"
        enabled: root.shortcutsActive
        onActivated: root.showSearch()
    }
    Shortcut {
        // A text field's own copy comes first: it takes Ctrl+C before a shortcut sees it.
        sequences: [StandardKey.Copy]
        enabled: root.shortcutsActive && root.focusedTokenId().length > 0
        onActivated: root.copyToken(root.focusedTokenId())
    }
    Shortcut {
        sequences: ["F1", "Ctrl+?"]
        enabled: root.visible && !shortcutsSheet.visible
        onActivated: shortcutsSheet.open()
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
            trailing: [
                IconButton {
                    id: searchButton
                    objectName: "searchButton"
                    iconName: "magnifyingglass"
                    iconSize: Theme.barIconSize
                    text: qsTr("Search")
                    shortcut: qsTr("Ctrl+F")
                    visible: tokens.count > 0
                    onClicked: searchBar.visible ? searchBar.dismiss() : searchBar.show()
                },
                TransferMenu {
                    id: transferMenu
                    store: root.store
                },
                IconButton {
                    id: addButton
                    objectName: "addTokenButton"
                    iconName: "plus"
                    iconSize: Theme.barIconSize
                    text: qsTr("Add token")
                    shortcut: qsTr("Ctrl+N")
                    onClicked: addSheet.open()
                }
            ]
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

        SearchBar {
            id: searchBar
            objectName: "searchBar"
            anchors.top: vaultStatus.visible ? vaultStatus.bottom : bar.bottom
            anchors.topMargin: vaultStatus.visible && visible ? Theme.space12 : 0
            anchors.left: parent.left
            anchors.right: parent.right
            height: implicitHeight
            z: 1
            onMoveIntoList: root.focusRow(0)
        }

        Text {
            id: noMatches
            objectName: "noMatches"
            anchors.top: searchBar.bottom
            anchors.topMargin: Theme.px(48)
            anchors.left: parent.left
            anchors.right: parent.right
            horizontalAlignment: Text.AlignHCenter
            visible: tokens.count > 0 && filtered.count === 0
            text: qsTr("No matching tokens")
            color: Theme.secondaryText
            font.pixelSize: Theme.titleSize
            font.weight: Font.DemiBold
            Accessible.role: Accessible.StaticText
            Accessible.name: text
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
            anchors.top: searchBar.visible ? searchBar.bottom : vaultStatus.visible ? vaultStatus.bottom : bar.bottom
            anchors.topMargin: vaultStatus.visible && !searchBar.visible ? Theme.space12 : 0
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            visible: filtered.count > 0
            clip: true
            model: filtered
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
                // Marks the row for focusedTokenId().
                readonly property bool isTokenRow: true

                objectName: "row-" + index
                width: ListView.view.width
                height: swipeRow.height
                Accessible.role: Accessible.ListItem
                Accessible.name: issuer + ", " + account
                // A recycled row starts as a new one: closed and opaque, whatever the row it
                // was last did (the remove transition fades a row out before it is pooled).
                ListView.onPooled: swipeRow.swipe.close()
                ListView.onReused: opacity = 1

                // The context menu by the pointer: a right click (a held press is the swipe row's).
                TapHandler {
                    acceptedButtons: Qt.RightButton
                    onTapped: (point) => root.openMenuFor(row.tokenId, row, point.position.x, point.position.y)
                }

                SwipeRow {
                    id: swipeRow
                    width: parent.width
                    actionText: qsTr("Delete")
                    actionIcon: "trash"
                    onActionTriggered: root.deleteToken(row.tokenId)
                    // A press held still on the row (a finger's right click).
                    onPressAndHold: if (swipe.position === 0) root.openMenuFor(row.tokenId, row, pressX, pressY)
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
                    // From the keyboard: Delete on a row's button deletes it, with the undo.
                    onDeleteRequested: root.deleteToken(row.tokenId)
                    // The Menu key or Shift+F10: the menu under the focused button.
                    onMenuRequested: (item) => root.openMenuFor(row.tokenId, item, 0, item.height)
                    onMoveRequested: (step) => {
                        if (step < 0 && row.index === 0 && searchBar.visible)
                            searchBar.field.forceActiveFocus(Qt.TabFocusReason)
                        else
                            root.focusRow(row.index + step)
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

    Sheet {
        id: editSheet
        objectName: "editSheet"
        title: qsTr("Edit token")
        contentSource: "EditTokenView.qml"
        Connections {
            target: editSheet.contentItemLoaded
            function onDone() { editSheet.close() }
            function onCancelled() { editSheet.close() }
        }
    }

    RowMenu {
        id: rowMenu
        objectName: "rowMenu"
        onCopyChosen: (tokenId) => root.copyToken(tokenId)
        onEditChosen: (tokenId) => root.editToken(tokenId)
        onDeleteChosen: (tokenId) => root.deleteToken(tokenId)
    }

    ShortcutsSheet {
        id: shortcutsSheet
        objectName: "shortcutsSheet"
    }

    UndoNotice {
        id: undoNotice
        objectName: "undoNotice"
        z: 3
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: Theme.space12
        width: Math.min(parent.width - 2 * Theme.space12, Math.max(implicitWidth, Theme.px(320)))
        onUndo: root.undoDelete()
        onExpired: tokens.forgetRemoved()
    }
}
