import QtQuick
import QtTest
import Kestrivane.Authenticator

// The codes list as a desktop list: search, the row's context menu and its edit sheet, undo of a
// deletion, the keyboard shortcuts, a clipboard that forgets, and names cut by the row's width.
Item {
    id: root
    width: 400
    height: 780

    Component {
        id: contentView
        ContentView {
            anchors.fill: parent
        }
    }

    TestCase {
        id: test
        name: "CodesList"
        when: windowShown

        readonly property real rfcTime: 59 // the RFC seed's code is 287082 (and 755224 at counter 0)

        function makeView(tokens) {
            const store = support.makeStore(tokens)
            const view = createTemporaryObject(contentView, root, { store: store, fixedTime: rfcTime })
            verify(view, "the content view loads")
            // Shortcuts go to the active window only.
            view.Window.window.requestActivate()
            tryVerify(() => view.Window.window.active, 2000, "the window is active")
            waitForRendering(view)
            return view
        }

        function rowItem(view, index) {
            const list = view.codes.list
            list.positionViewAtIndex(index, ListView.Contain)
            const item = list.itemAtIndex(index)
            verify(item, "row " + index + " exists")
            return item
        }

        // The issuers of the rows shown, top to bottom.
        function shownIssuers(view) {
            const issuers = []
            const filtered = view.codes.filtered
            for (let i = 0; i < filtered.count; ++i)
                issuers.push(rowItem(view, i).issuer)
            return issuers
        }

        function storedIssuers(view) {
            return support.storedTokens(view.store).map(t => t.issuer)
        }

        // Stored in this order, loaded sorted by issuer: Café Olé, GitHub, gitlab, Zürich Bank.
        readonly property var searchTokens: [
            { issuer: "Zürich Bank", account: "ANNA" },
            { issuer: "GitHub", account: "Zoë" },
            { issuer: "Café Olé", account: "anna@example.com" },
            { issuer: "gitlab", account: "bob" },
        ]

        function test_search_data() {
            return [
                { tag: "empty query shows all", query: "", shown: ["Café Olé", "GitHub", "gitlab", "Zürich Bank"] },
                { tag: "prefix, both cases, store order", query: "git", shown: ["GitHub", "gitlab"] },
                { tag: "upper-case query", query: "GIT", shown: ["GitHub", "gitlab"] },
                { tag: "inside the issuer", query: "hub", shown: ["GitHub"] },
                { tag: "no accent in the query", query: "cafe ole", shown: ["Café Olé"] },
                { tag: "accent in the query", query: "CAFÉ", shown: ["Café Olé"] },
                { tag: "umlaut", query: "zurich", shown: ["Zürich Bank"] },
                { tag: "account", query: "zoe", shown: ["GitHub"] },
                { tag: "account in either case", query: "anna", shown: ["Café Olé", "Zürich Bank"] },
                { tag: "spaces around are ignored", query: "  bob ", shown: ["gitlab"] },
                { tag: "nothing matches", query: "xyz", shown: [] },
            ]
        }

        function test_search(data) {
            const view = makeView(searchTokens)
            const codes = view.codes
            keyClick(Qt.Key_F, Qt.ControlModifier)
            verify(codes.searchBar.visible, "Ctrl+F shows the search field")
            verify(codes.searchBar.field.activeFocus, "and gives it the focus")
            codes.searchBar.field.text = data.query
            waitForRendering(view)
            compare(shownIssuers(view), data.shown)
            const noMatches = findChild(view, "noMatches")
            compare(noMatches.visible, data.shown.length === 0)
            compare(noMatches.text, "No matching tokens")
            compare(codes.list.visible, data.shown.length > 0)
            verify(!findChild(view, "emptyState").visible, "a search without matches is not an empty vault")
        }

        function test_searchAsYouTypeAndEscape() {
            const view = makeView(searchTokens)
            const codes = view.codes
            const button = findChild(view, "searchButton")
            mouseClick(button)
            verify(codes.searchBar.field.activeFocus, "the title bar's button opens the search too")
            keyClick("g")
            keyClick("i")
            keyClick("t")
            compare(shownIssuers(view), ["GitHub", "gitlab"])
            keyClick("l")
            compare(shownIssuers(view), ["gitlab"])
            keyClick(Qt.Key_Backspace)
            compare(shownIssuers(view), ["GitHub", "gitlab"])
            keyClick(Qt.Key_Escape)
            verify(!codes.searchBar.visible, "Escape hides the field")
            compare(codes.searchBar.text, "", "and clears it")
            compare(codes.filtered.count, 4)

            // A token added while searching appears once the query lets it through.
            keyClick(Qt.Key_F, Qt.ControlModifier)
            codes.searchBar.field.text = "new"
            compare(codes.filtered.count, 0)
            support.addElsewhere(view.store, { issuer: "Newcomer" })
            view.store.reload()
            compare(shownIssuers(view), ["Newcomer"])
        }

        function test_deletionCanBeUndoneInPlaceWithItsCounter() {
            const view = makeView([{ issuer: "A" }, { issuer: "B", kind: "hotp", counter: 5 }, { issuer: "C" }])
            const codes = view.codes
            // The counter as it is when deleted: advanced once.
            mouseClick(rowItem(view, 1).contentItem.nextButton)
            compare(support.storedTokens(view.store)[1].counter, 6)
            const id = rowItem(view, 1).tokenId

            rowItem(view, 1).contentItem.copyButton.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Delete)
            compare(storedIssuers(view), ["A", "C"], "deleted at once, no question asked")
            verify(codes.undoNotice.visible)
            compare(findChild(codes.undoNotice, "undoMessage").text, "Deleted B")
            mouseClick(codes.undoNotice.undoButton)
            verify(!codes.undoNotice.visible)
            compare(shownIssuers(view), ["A", "B", "C"])
            compare(storedIssuers(view), ["A", "B", "C"], "saved at its place")
            const stored = support.storedTokens(view.store)[1]
            compare(stored.id, id)
            compare(stored.counter, 6)
            compare(rowItem(view, 1).displayCode, "287 922", "the code for counter 6 (RFC 4226)")
            compare(support.storedTokens(support.reopen(view.store)).map(t => t.issuer), ["A", "B", "C"])
        }

        function test_deletionThatCannotBeSavedOffersNoUndo() {
            const view = makeView([{ issuer: "A" }, { issuer: "B" }])
            const codes = view.codes
            support.failSaves(view.store, -61)
            codes.deleteToken(rowItem(view, 0).tokenId)
            verify(!codes.undoNotice.visible, "nothing was deleted, so nothing is offered back")
            verify(!codes.tokens.canUndoRemove)
            compare(shownIssuers(view), ["A", "B"])
            verify(view.store.lastError.length > 0, "the store says why")
        }

        function test_undoExpiresAfterFiveSeconds() {
            const view = makeView([{ issuer: "A" }, { issuer: "B" }])
            const codes = view.codes
            const started = support.monotonicMs()
            codes.deleteToken(rowItem(view, 0).tokenId)
            verify(codes.undoNotice.visible)
            wait(4500 - (support.monotonicMs() - started))
            verify(codes.undoNotice.visible, "still offered at 4.5 s")
            tryVerify(() => !codes.undoNotice.visible, 1500, "gone by 6 s")
            verify(support.monotonicMs() - started >= 4900, "not before 5 s")
            verify(!codes.tokens.canUndoRemove, "the deletion is final")
            compare(codes.tokens.undoRemove(), -1)
            compare(storedIssuers(view), ["B"])
        }

        function test_contextMenu_data() {
            return [
                { tag: "right click", how: "right" },
                { tag: "long press", how: "long" },
                { tag: "Menu key", how: "menu" },
                { tag: "Shift+F10", how: "shiftF10" },
            ]
        }

        function test_contextMenu(data) {
            const view = makeView([{ issuer: "A" }, { issuer: "B" }])
            const codes = view.codes
            const row = rowItem(view, 1)
            if (data.how === "right") {
                mouseClick(row, row.width / 2, 12, Qt.RightButton)
            } else if (data.how === "long") {
                mousePress(row, row.width / 2, 12)
                wait(1200)
                mouseRelease(row, row.width / 2, 12)
            } else {
                row.contentItem.copyButton.forceActiveFocus(Qt.TabFocusReason)
                if (data.how === "menu")
                    keyClick(Qt.Key_Menu)
                else
                    keyClick(Qt.Key_F10, Qt.ShiftModifier)
            }
            tryCompare(codes.rowMenu, "opened", true)
            compare(codes.rowMenu.tokenId, row.tokenId)
            const labels = []
            for (let i = 0; i < codes.rowMenu.count; ++i)
                labels.push(codes.rowMenu.itemAt(i).text)
            compare(labels, ["Copy code", "Edit…", "Delete"])

            support.setClipboardText("")
            mouseClick(codes.rowMenu.itemAt(0))
            tryCompare(codes.rowMenu, "visible", false)
            compare(support.clipboardText(), "287082")
            verify(row.copied, "the row confirms the copy")
        }

        function test_menuDeleteOffersUndo() {
            const view = makeView([{ issuer: "A" }, { issuer: "B" }])
            const codes = view.codes
            const row = rowItem(view, 0)
            mouseClick(row, row.width / 2, 12, Qt.RightButton)
            tryCompare(codes.rowMenu, "opened", true)
            mouseClick(codes.rowMenu.itemAt(2))
            compare(storedIssuers(view), ["B"])
            compare(findChild(codes.undoNotice, "undoMessage").text, "Deleted A")
            mouseClick(codes.undoNotice.undoButton)
            compare(storedIssuers(view), ["A", "B"])
        }

        function openEdit(view, index) {
            const codes = view.codes
            const row = rowItem(view, index)
            mouseClick(row, row.width / 2, 12, Qt.RightButton)
            tryCompare(codes.rowMenu, "opened", true)
            mouseClick(codes.rowMenu.itemAt(1))
            tryCompare(codes.editSheet, "opened", true)
            return codes.editSheet.contentItemLoaded
        }

        function test_editKeepsIdPlaceAndCounter() {
            const view = makeView([{ issuer: "A" }, { issuer: "B", account: "b@x", kind: "hotp", counter: 7 }, { issuer: "C" }])
            const before = support.storedTokens(view.store)
            const form = openEdit(view, 1)
            compare(form.issuerField.text, "B")
            compare(form.accountField.text, "b@x")
            verify(form.issuerField.activeFocus, "the issuer field has the focus")
            form.issuerField.text = "  Zeta "
            form.accountField.text = ""
            mouseClick(form.saveButton)
            tryCompare(view.codes.editSheet, "visible", false)

            const after = support.storedTokens(view.store)
            compare(after.map(t => t.id), before.map(t => t.id), "same ids in the same places")
            compare(after[1].issuer, "Zeta", "trimmed as the add form trims")
            compare(after[1].account, "")
            compare(after[1].counter, 7)
            compare(rowItem(view, 1).issuer, "Zeta")
            compare(rowItem(view, 1).account, "Account", "an empty account shows as Account")
            compare(rowItem(view, 1).displayCode, "162 583", "the code for counter 7 (RFC 4226)")
        }

        function test_failedEditKeepsTheOldTextsAndShowsTheError() {
            const view = makeView([{ issuer: "A", account: "a" }])
            const form = openEdit(view, 0)
            support.failSaves(view.store, -61)
            form.issuerField.text = "Changed"
            keyClick(Qt.Key_Return)
            verify(view.codes.editSheet.opened, "the sheet stays open")
            compare(form.errorText.text, view.store.lastError)
            verify(form.errorText.text.length > 0)
            verify(form.errorText.visible)
            compare(rowItem(view, 0).issuer, "A")
            compare(support.storedTokens(view.store)[0].issuer, "A")

            // Once the keychain takes it, the same form saves.
            support.clearFailures(view.store)
            mouseClick(form.saveButton)
            tryCompare(view.codes.editSheet, "visible", false)
            compare(support.storedTokens(view.store)[0].issuer, "Changed")
        }

        function test_shortcuts() {
            const view = makeView([{ issuer: "A" }, { issuer: "B", digits: 8 }])
            const codes = view.codes
            keyClick(Qt.Key_N, Qt.ControlModifier)
            tryCompare(codes.addSheet, "opened", true)
            // The list's shortcuts rest while the sheet has the keys.
            keyClick(Qt.Key_F, Qt.ControlModifier)
            verify(!codes.searchBar.visible, "Ctrl+F in the sheet opens no search behind it")
            keyClick(Qt.Key_Escape)
            tryCompare(codes.addSheet, "visible", false)

            keyClick(Qt.Key_F1)
            tryCompare(codes.shortcutsSheet, "opened", true)
            const list = findChild(codes.shortcutsSheet.contentItem, "shortcutList")
            verify(list, "the sheet lists the shortcuts")
            for (const keys of ["Ctrl+N", "Ctrl+F", "Ctrl+C", "Enter", "Delete", "Ctrl+Q", "Ctrl+W", "F1, Ctrl+?"])
                verify(codes.shortcutsSheet.shortcuts.some(s => s.keys === keys), keys + " is listed")
            keyClick(Qt.Key_Escape)
            tryCompare(codes.shortcutsSheet, "visible", false)
            keyClick(Qt.Key_Question, Qt.ControlModifier)
            tryCompare(codes.shortcutsSheet, "opened", true)
            keyClick(Qt.Key_Escape)
            tryCompare(codes.shortcutsSheet, "visible", false)

            // Ctrl+C copies the focused row's code; with no row focused it does nothing.
            support.setClipboardText("before")
            findChild(view, "addTokenButton").forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_C, Qt.ControlModifier)
            compare(support.clipboardText(), "before")
            rowItem(view, 1).contentItem.copyButton.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_C, Qt.ControlModifier)
            compare(support.clipboardText(), "94287082")
            support.setClipboardText("")
            keyClick(Qt.Key_Return)
            compare(support.clipboardText(), "94287082", "Enter on the row copies too")

            // Up and Down move between the rows' copy buttons, and from the search field in.
            keyClick(Qt.Key_Up)
            verify(rowItem(view, 0).contentItem.copyButton.activeFocus, "Up goes to the row above")
            keyClick(Qt.Key_Up)
            verify(rowItem(view, 0).contentItem.copyButton.activeFocus, "and stops at the first")
            keyClick(Qt.Key_Down)
            verify(rowItem(view, 1).contentItem.copyButton.activeFocus, "Down goes to the row below")
            keyClick(Qt.Key_F, Qt.ControlModifier)
            keyClick(Qt.Key_Down)
            verify(rowItem(view, 0).contentItem.copyButton.activeFocus, "Down from the search field enters the list")
            keyClick(Qt.Key_Up)
            verify(codes.searchBar.field.activeFocus, "Up from the first row goes back to the search field")
        }

        function test_copiedCodeIsASecretThatTheClipboardForgets() {
            const view = makeView([{ issuer: "A" }, { issuer: "B", digits: 7 }])
            const tokens = view.codes.tokens
            compare(tokens.clipboardClearInterval, 30000, "30 seconds unless KESTRIVANE_CLIPBOARD_CLEAR_SECONDS says otherwise")
            tokens.clipboardClearInterval = 400

            mouseClick(rowItem(view, 0).contentItem.copyButton)
            compare(support.clipboardText(), "287082")
            compare(support.clipboardSecretHint(), "secret")
            wait(200)
            verify(support.clipboardText() === "287082", "kept until the delay is over")
            tryVerify(() => support.clipboardText() === "", 1500, "cleared after the delay")
        }

        function test_clearDelayFromTheEnvironment_data() {
            return [
                { tag: "unset", value: undefined, seconds: 30 },
                { tag: "zero keeps the code", value: "0", seconds: 0 },
                { tag: "a delay", value: "5", seconds: 5 },
                { tag: "spaces around", value: " 12 ", seconds: 12 },
                { tag: "not a number", value: "soon", seconds: 30 },
                { tag: "negative", value: "-3", seconds: 30 },
                { tag: "a fraction", value: "1.5", seconds: 30 },
                { tag: "beyond the timer", value: "99999999999", seconds: 30 },
            ]
        }

        function test_clearDelayFromTheEnvironment(data) {
            compare(support.clipboardClearSecondsFor(data.value), data.seconds)
        }

        function test_clipboardIsLeftAloneOnceSomethingElseIsCopied_data() {
            return [
                { tag: "other text", other: "hello" },
                { tag: "the same digits copied elsewhere", other: "287082" },
            ]
        }

        function test_clipboardIsLeftAloneOnceSomethingElseIsCopied(data) {
            const view = makeView([{ issuer: "A" }])
            const tokens = view.codes.tokens
            tokens.clipboardClearInterval = 300
            mouseClick(rowItem(view, 0).contentItem.copyButton)
            support.setClipboardText(data.other)
            compare(support.clipboardSecretHint(), "")
            wait(700)
            compare(support.clipboardText(), data.other)
        }

        function test_laterCopyHasItsOwnDelayAndZeroKeeps() {
            const view = makeView([{ issuer: "A" }, { issuer: "B", digits: 8 }])
            const tokens = view.codes.tokens
            tokens.clipboardClearInterval = 500
            mouseClick(rowItem(view, 0).contentItem.copyButton)
            wait(300)
            mouseClick(rowItem(view, 1).contentItem.copyButton)
            wait(350) // the first copy's delay is over, the second's is not
            compare(support.clipboardText(), "94287082")
            tryVerify(() => support.clipboardText() === "", 1500, "the second copy is cleared after its own delay")

            tokens.clipboardClearInterval = 0
            mouseClick(rowItem(view, 0).contentItem.copyButton)
            wait(600)
            compare(support.clipboardText(), "287082", "0 never clears")
        }

        function test_selectedCodeCopiesAsTheCopyButtonDoes() {
            const view = makeView([{ issuer: "A" }])
            const code = rowItem(view, 0).contentItem.codeText
            support.setClipboardText("")
            code.forceActiveFocus()
            code.selectAll() // as a double click does
            compare(code.selectedText, "287 082")
            keyClick(Qt.Key_C, Qt.ControlModifier)
            compare(support.clipboardText(), "287082", "the digits without the group space")
            compare(support.clipboardSecretHint(), "secret")
        }

        function test_namesCutByTheRowShowWhole() {
            const longIssuer = "Example Corporation Single Sign-On for the Northern Region"
            const longAccount = "someone.with.a.long.name@subsidiary.example.com"
            const view = makeView([{ issuer: longIssuer, account: longAccount }, { issuer: "Short", account: "s" }])
            const cut = rowItem(view, 0)
            const whole = rowItem(view, 1)
            verify(cut.contentItem.namesCut, "the long names are cut at 400 pixels")
            verify(!whole.contentItem.namesCut)
            compare(cut.Accessible.name, longIssuer + ", " + longAccount)

            mouseMove(cut.contentItem, Theme.margin + 20, cut.contentItem.issuerText.mapToItem(cut.contentItem, 0, 0).y + 5)
            tryVerify(() => cut.contentItem.namesToolTip.opened, 3000, "the tooltip opens over the names")
            compare(cut.contentItem.namesToolTip.text, longIssuer + "\n" + longAccount)
            mouseMove(whole.contentItem, Theme.margin + 20, whole.contentItem.issuerText.mapToItem(whole.contentItem, 0, 0).y + 5)
            wait(900)
            verify(!whole.contentItem.namesToolTip.visible, "names shown whole need no tooltip")
        }
    }
}
