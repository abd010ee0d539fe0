import QtQuick
import QtTest
import Kestrivane.Authenticator

// The "Codes" tab: the empty state, the rows and their codes, copy, "Next" and swipe-to-delete.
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
        name: "Codes"
        when: windowShown

        // RFC 6238 appendix B, SHA-1 seed, at 59 seconds after the epoch; RFC 4226 appendix D.
        readonly property real rfcTime: 59

        function makeView(tokens, time, failLoad) {
            const store = support.makeStore(tokens, failLoad === true)
            const view = createTemporaryObject(contentView, root, { store: store, fixedTime: time ?? rfcTime })
            verify(view, "the content view loads")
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

        // A finger dragged from the issuer line towards the left, in small steps.
        function swipeLeft(item, distance) {
            const y = 12
            let x = item.width * 0.6
            mousePress(item, x, y)
            for (let moved = 0; moved < distance; moved += 20) {
                x -= 20
                mouseMove(item, x, y, -1, Qt.LeftButton)
            }
            mouseRelease(item, x, y)
        }

        function tokenRow(view, index) {
            return rowItem(view, index).contentItem
        }

        // A failed load shows the vault banner instead (tst_vaultstatus.qml).
        function test_emptyState() {
            const view = makeView([], rfcTime, false)
            const empty = findChild(view, "emptyState")
            verify(empty.visible)
            verify(!view.codes.list.visible)
            compare(findChild(empty, "emptyStateTitle").text, "No tokens yet")
            compare(findChild(empty, "emptyStateMessage").text,
                    "Add an otpauth URI or enter a shared secret to create your first Kestrivane Authenticator token.")
            compare(findChild(empty, "emptyStateIcon").symbol, "key.horizontal")
            compare(findChild(view.codes, "navigationTitle").text, "Kestrivane Auth")

            const add = findChild(view, "addTokenButton")
            compare(add.Accessible.name, "Add token")
            compare(add.iconName, "plus")
            mouseClick(add)
            tryCompare(view.codes.addSheet, "opened", true)
            verify(view.codes.showingAdd)
        }

        function test_newTokenScrolledWhollyIntoView() {
            const view = makeView(manyTokens(30))
            mouseClick(findChild(view, "addTokenButton"))
            const sheet = view.codes.addSheet
            tryCompare(sheet, "opened", true)
            const form = sheet.contentItemLoaded
            form.issuerField.text = "Zulu"
            form.secretField.text = "JBSWY3DPEHPK3PXP"
            mouseClick(form.saveButton)
            tryCompare(sheet, "visible", false)
            wait(400) // the list's transitions
            const list = view.codes.list
            const item = list.itemAtIndex(30)
            verify(item, "the new row exists")
            compare(item.contentItem.issuer, "Zulu")
            const top = item.mapToItem(list, 0, 0).y
            verify(top >= 0, "the new row's top is in view: " + top)
            verify(top + item.height <= list.height + 0.5, "the new row's bottom is in view: " + (top + item.height) + " of " + list.height)
            const bottomInView = item.mapToItem(view, 0, item.height).y
            verify(bottomInView <= view.tabBar.mapToItem(view, 0, 0).y + 0.5, "the new row ends above the tab bar")
        }

        function test_tabs() {
            const view = makeView([])
            const codes = findChild(view, "tab-Codes")
            const signIn = findChild(view, "tab-Sign in")
            verify(codes.x < signIn.x, "Codes comes first")
            compare(view.currentTab, 0)
            compare(codes.Accessible.name, "Codes")
            compare(codes.symbol, "key.horizontal")
            compare(signIn.symbol, "qrcode.viewfinder")
            mouseClick(signIn)
            compare(view.currentTab, 1)
            verify(view.signIn.visible)
            verify(!view.codes.visible)
            compare(view.signIn.title, "Workspace sign-in")

            // From the keyboard: Return on a tab chooses it.
            findChild(view, "tab-Codes").forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Return)
            compare(view.currentTab, 0)
            signIn.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Return)
            compare(view.currentTab, 1)
            keyClick(Qt.Key_Return)
            compare(view.currentTab, 1, "a chosen tab stays chosen")
        }

        function test_code_data() {
            return [
                { tag: "6-digit TOTP is grouped", token: { digits: 6 }, display: "287 082", copy: "287082" },
                { tag: "7-digit TOTP is not grouped", token: { digits: 7 }, display: "4287082", copy: "4287082" },
                { tag: "8-digit TOTP is not grouped", token: { digits: 8 }, display: "94287082", copy: "94287082" },
                { tag: "HOTP at counter 0", token: { kind: "hotp", counter: 0 }, display: "755 224", copy: "755224" },
                { tag: "invalid Base32 secret", token: { secret: "MZXW1" }, display: "--- ---", copy: "------" },
                { tag: "unsupported digit count", token: { digits: 9 }, display: "--- ---", copy: "------" },
            ]
        }

        function test_code(data) {
            const view = makeView([Object.assign({ issuer: "Example", account: "me" }, data.token)])
            const row = tokenRow(view, 0)
            compare(row.codeText.text, data.display)
            support.setClipboardText("")
            mouseClick(row.copyButton)
            compare(support.clipboardText(), data.copy)
        }

        function test_labels_data() {
            return [
                { tag: "issuer and account", token: { issuer: "GitHub", account: "mara" }, issuer: "GitHub", account: "mara" },
                { tag: "empty issuer and account", token: { issuer: "", account: "" }, issuer: "Token", account: "Account" },
                { tag: "spaces are not empty", token: { issuer: "   ", account: "x" }, issuer: "   ", account: "x" },
                { tag: "right-to-left names", token: { issuer: "مصرف الراجحي", account: "فاطمة" },
                  issuer: "مصرف الراجحي", account: "فاطمة" },
            ]
        }

        function test_labels(data) {
            const view = makeView([data.token])
            const row = tokenRow(view, 0)
            compare(row.issuer, data.issuer)
            compare(row.account, data.account)
            compare(row.issuerText.text, data.issuer)
            // Every name starts at the row's leading edge, whatever its script's direction.
            compare(row.issuerText.effectiveHorizontalAlignment, Text.AlignLeft)
        }

        function test_countdown_data() {
            return [
                { tag: "30 seconds", time: 60, text: "30s", red: false },
                { tag: "6 seconds", time: 54, text: "6s", red: false },
                { tag: "5 seconds", time: 55, text: "5s", red: true },
                { tag: "1 second", time: 59.5, text: "1s", red: true },
            ]
        }

        function test_countdown(data) {
            const view = makeView([{ issuer: "A" }], data.time)
            const row = tokenRow(view, 0)
            verify(row.countdown.visible)
            verify(row.nextButton === null, "no Next button")
            compare(row.countdown.text, data.text)
            verify(Qt.colorEqual(row.countdown.color, data.red ? Theme.red : Theme.secondaryText),
                   "countdown colour " + row.countdown.color)
        }

        function test_counterBasedShowsNext() {
            const view = makeView([{ issuer: "A", kind: "hotp", counter: 0 }])
            const row = tokenRow(view, 0)
            verify(row.nextButton.visible)
            verify(!row.countdown.visible)
            compare(row.nextButton.text, "Next")
            compare(row.nextButton.Accessible.name, "Next")
        }

        function test_nextAdvancesAndPersists() {
            const view = makeView([{ issuer: "A", kind: "hotp", counter: 0 }])
            const store = view.store
            compare(tokenRow(view, 0).codeText.text, "755 224")
            mouseClick(tokenRow(view, 0).nextButton)
            compare(tokenRow(view, 0).codeText.text, "287 082")
            compare(support.storedTokens(store)[0].counter, 1)

            // After a restart the advanced counter is what shows.
            const again = createTemporaryObject(contentView, root, { store: support.reopen(store), fixedTime: rfcTime })
            waitForRendering(again)
            compare(tokenRow(again, 0).codeText.text, "287 082")
        }

        function test_copyConfirmation() {
            const view = makeView([{ issuer: "A" }])
            const row = tokenRow(view, 0)
            compare(row.copyButton.iconName, "doc.on.doc")
            compare(row.copyButton.Accessible.name, "Copy code")
            mouseClick(row.copyButton)
            compare(row.copyButton.iconName, "checkmark.circle.fill")
            compare(row.copyButton.Accessible.name, "Copied")
            compare(support.clipboardText(), "287082")
            wait(700)
            compare(row.copyButton.Accessible.name, "Copied", "still confirming 0.7 seconds after the tap")
            wait(1100)
            compare(row.copyButton.iconName, "doc.on.doc")
            compare(row.copyButton.Accessible.name, "Copy code")
        }

        function test_copyTwiceEndsAfterTheFirstTap() {
            const view = makeView([{ issuer: "A" }])
            const row = tokenRow(view, 0)
            mouseClick(row.copyButton)
            wait(1000)
            mouseClick(row.copyButton)
            compare(row.copyButton.Accessible.name, "Copied")
            // 1.9 seconds after the first tap, 0.9 after the second: the first reset has run.
            wait(900)
            compare(row.copyButton.Accessible.name, "Copy code")
            compare(row.copyButton.iconName, "doc.on.doc")
        }

        function test_swipeThenTapDeletes() {
            const view = makeView([{ issuer: "Alpha" }, { issuer: "Beta" }, { issuer: "Gamma" }])
            const store = view.store
            const row = rowItem(view, 1)
            compare(row.contentItem.issuer, "Beta")

            // A swipe far past the action only reveals it.
            swipeLeft(row, row.width - 40)
            tryCompare(row, "position", -1)
            compare(view.codes.tokens.count, 3)
            compare(support.storedTokens(store).length, 3)

            const action = row.revealedAction
            verify(action && action.visible)
            compare(action.Accessible.name, "Delete")
            mouseClick(action)
            compare(view.codes.tokens.count, 2)
            const stored = support.storedTokens(store).map(t => t.issuer)
            compare(stored, ["Alpha", "Gamma"])
            compare(support.tokens(store).map(t => t.issuer), ["Alpha", "Gamma"])
        }

        function test_deletingTheLastTokenShowsTheEmptyState() {
            const view = makeView([{ issuer: "Only" }])
            const row = rowItem(view, 0)
            swipeLeft(row, 120)
            tryCompare(row, "position", -1)
            mouseClick(row.revealedAction)
            compare(view.codes.tokens.count, 0)
            verify(findChild(view, "emptyState").visible)
            verify(!view.codes.list.visible)
        }

        function test_keyboardCopyAndDelete() {
            const view = makeView([{ issuer: "Alpha" }, { issuer: "Beta" }])
            const add = findChild(view, "addTokenButton")
            add.forceActiveFocus()
            keyClick(Qt.Key_Tab)
            const first = tokenRow(view, 0)
            verify(first.copyButton.activeFocus, "Tab goes from the add button to the first row's copy button")
            support.setClipboardText("")
            keyClick(Qt.Key_Space)
            compare(support.clipboardText(), "287082")
            compare(first.copyButton.Accessible.name, "Copied")

            // Delete deletes at once (the notice offers the undo) and the focus moves to the
            // row that takes its place.
            keyClick(Qt.Key_Delete)
            compare(view.codes.tokens.count, 1)
            compare(support.storedTokens(view.store).map(t => t.issuer), ["Beta"])
            verify(view.codes.undoNotice.visible)
            tryVerify(() => tokenRow(view, 0).copyButton.activeFocus, 1000, "the next row has the focus")
        }

        function test_controlsHaveAccessibleNames() {
            const view = makeView([{ issuer: "A", kind: "hotp" }, { issuer: "B" }])
            verify(rowItem(view, 0).revealedAction === null, "a resting row has no Delete button")
            swipeLeft(rowItem(view, 0), 120)
            tryCompare(rowItem(view, 0), "position", -1)
            const names = [
                [findChild(view, "addTokenButton"), "Add token"],
                [findChild(view, "tab-Codes"), "Codes"],
                [findChild(view, "tab-Sign in"), "Sign in"],
                [tokenRow(view, 0).nextButton, "Next"],
                [tokenRow(view, 0).copyButton, "Copy code"],
                [rowItem(view, 0).revealedAction, "Delete"],
                [tokenRow(view, 1).copyButton, "Copy code"],
            ]
            for (const [item, name] of names) {
                verify(item, "control " + name + " exists")
                compare(item.Accessible.name, name)
            }
        }

        function test_paletteCanBeForced_data() {
            return [
                { tag: "dark", scheme: "dark", dark: true },
                { tag: "light", scheme: "light", dark: false },
            ]
        }

        function test_paletteCanBeForced(data) {
            const view = makeView([{ issuer: "A" }])
            Appearance.scheme = data.scheme
            try {
                compare(Theme.dark, data.dark)
                verify(Qt.colorEqual(view.codes.color, Theme.surface))
                const text = tokenRow(view, 0).codeText.color
                verify(data.dark ? text.hslLightness > 0.5 : text.hslLightness < 0.5, "code colour " + text)
            } finally {
                Appearance.scheme = "light"
            }
        }

        function test_rowsFollowStoreOrder() {
            const view = makeView([{ issuer: "beta" }, { issuer: "Alpha" }, { issuer: "gamma" }])
            compare(tokenRow(view, 0).issuer, "Alpha")
            compare(tokenRow(view, 1).issuer, "beta")
            compare(tokenRow(view, 2).issuer, "gamma")
        }

        function test_ticksWhileTheListScrolls() {
            const tokens = []
            for (let i = 0; i < 40; ++i)
                tokens.push({ issuer: "Service " + (100 + i) })
            const view = makeView(tokens, 0)
            const list = view.codes.list
            const ticks = createTemporaryObject(spyComponent, test, { target: view.codes.ticker, signalName: "nowChanged" })
            // A slow drag of well over a second: the clock must keep ticking while it goes on.
            let y = list.height - 20
            mousePress(list, list.width / 2, y)
            let ticksWhileDragging = 0
            for (let step = 0; step < 15; ++step) {
                y -= 12
                mouseMove(list, list.width / 2, y, -1, Qt.LeftButton)
                wait(100)
                if (list.dragging)
                    ticksWhileDragging = ticks.count
            }
            verify(list.dragging, "the list is being dragged")
            mouseRelease(list, list.width / 2, y)
            verify(ticksWhileDragging >= 1, "ticks while dragging: " + ticksWhileDragging)
            verify(list.contentY > 0, "the list scrolled")
        }

        function manyTokens(count) {
            const tokens = []
            for (let i = 0; i < count; ++i)
                tokens.push({ issuer: "Service " + (100 + i), account: "user" + i })
            return tokens
        }

        // Every row in the list's viewport: opaque, and showing the token of its own index.
        function verifyVisibleRows(view, where) {
            const list = view.codes.list
            const issuers = support.tokens(view.store).map(t => t.issuer)
            let seen = 0
            for (let i = 0; i < list.contentItem.children.length; ++i) {
                const item = list.contentItem.children[i]
                if (!item.visible || item.tokenId === undefined)
                    continue
                if (item.y + item.height <= list.contentY || item.y >= list.contentY + list.height)
                    continue
                ++seen
                compare(item.opacity, 1, where + ": row " + item.index + " is opaque")
                compare(item.contentItem.issuerText.text, issuers[item.index], where + ": row " + item.index + " shows its token")
            }
            verify(seen >= 3, where + ": rows on screen: " + seen)
        }

        function test_rowsReusedAfterADeleteShowTheirToken() {
            const view = makeView(manyTokens(30))
            const list = view.codes.list
            verify(list.contentHeight > 2 * list.height, "more rows than fit")
            const row = rowItem(view, 1)
            swipeLeft(row, 120)
            tryCompare(row, "position", -1)
            mouseClick(row.revealedAction)
            compare(view.codes.tokens.count, 29)
            wait(500) // the remove and displace transitions
            list.positionViewAtEnd()
            waitForRendering(list)
            verifyVisibleRows(view, "at the end")
            list.positionViewAtBeginning()
            waitForRendering(list)
            verifyVisibleRows(view, "back at the start")
        }

        // From the copy click to the end of the confirmation, on the monotonic clock.
        function confirmationLength(view) {
            const row = tokenRow(view, 0)
            let ended = -1
            const onText = () => { if (row.copyButton.text === "Copy code" && ended < 0) ended = support.monotonicMs() }
            row.copyButton.textChanged.connect(onText)
            const started = support.monotonicMs()
            mouseClick(row.copyButton)
            compare(row.copyButton.text, "Copied")
            tryVerify(() => ended >= 0, 3000)
            row.copyButton.textChanged.disconnect(onText)
            return ended - started
        }

        function test_copyConfirmationLastsOneAndAHalfSeconds() {
            const view = makeView([{ issuer: "A" }])
            for (let i = 0; i < 3; ++i) {
                const length = confirmationLength(view)
                verify(length >= 1500, "the confirmation lasted " + length + " ms")
                verify(length < 1600, "the confirmation lasted " + length + " ms")
            }
        }

        function test_heldKeyClicksOnce_data() {
            const rows = []
            for (const [name, key] of [["Return", Qt.Key_Return], ["Enter", Qt.Key_Enter], ["Space", Qt.Key_Space]]) {
                rows.push({ tag: name + " held", key: key, marked: true, strokes: 1, advances: 1 })
                rows.push({ tag: name + " held, repeats not marked", key: key, marked: false, strokes: 1, advances: 1 })
                rows.push({ tag: name + " struck twice", key: key, marked: true, strokes: 2, advances: 2 })
            }
            return rows
        }

        function test_heldKeyClicksOnce(data) {
            const view = makeView([{ issuer: "A", kind: "hotp", counter: 0 }])
            const next = tokenRow(view, 0).nextButton
            next.forceActiveFocus(Qt.TabFocusReason)
            support.holdKey(view.Window.window, data.key, 12, data.marked, data.strokes)
            compare(support.storedTokens(view.store)[0].counter, data.advances, "one advance per stroke")
        }

        function test_sizesFollowTheDesktopFont() {
            const view = makeView([{ issuer: "A" }])
            const before = {
                row: rowItem(view, 0).height,
                code: tokenRow(view, 0).codeText.font.pixelSize,
                issuer: tokenRow(view, 0).issuerText.font.pixelSize,
                bar: view.tabBar.height,
                title: findChild(view.codes, "navigationTitle").font.pixelSize,
            }
            compare(before.issuer, 16)
            compare(before.code, 32)
            support.setApplicationFont(21, "DejaVu Serif")
            try {
                compare(Theme.bodySize, 21)
                compare(Theme.fontFamily, "DejaVu Serif")
                waitForRendering(view)
                compare(tokenRow(view, 0).codeText.font.pixelSize, Math.round(32 * 21 / 15))
                compare(tokenRow(view, 0).issuerText.font.pixelSize, Math.round(16 * 21 / 15))
                compare(findChild(view.codes, "navigationTitle").font.pixelSize, Math.round(30 * 21 / 15))
                verify(rowItem(view, 0).height > before.row, "a row grows with the font")
                verify(view.tabBar.height > before.bar, "the tab bar grows with the font")
            } finally {
                support.resetDesktop()
            }
            compare(tokenRow(view, 0).codeText.font.pixelSize, before.code)
        }

        function test_accentFollowsTheDesktopHighlight() {
            const view = makeView([{ issuer: "A" }])
            verify(!Appearance.hasHighlight, "the test desktop sets no highlight")
            verify(Qt.colorEqual(Theme.accent, Theme.ownAccent))
            support.setHighlight("#8a2be2")
            try {
                verify(Appearance.hasHighlight)
                verify(Qt.colorEqual(Theme.accent, "#8a2be2"), "accent " + Theme.accent)
                verify(Qt.colorEqual(tokenRow(view, 0).copyButton.tint, "#8a2be2"))
            } finally {
                support.resetDesktop()
            }
            verify(Qt.colorEqual(Theme.accent, Theme.ownAccent))
        }

        function test_iconButtonsShowTheirNameAsATooltip() {
            const view = makeView([{ issuer: "A" }])
            // The tooltip names the action and its shortcut; the accessibility name the action.
            for (const [button, name, tip] of [[findChild(view, "addTokenButton"), "Add token", "Add token (Ctrl+N)"],
                                               [findChild(view, "searchButton"), "Search", "Search (Ctrl+F)"],
                                               [tokenRow(view, 0).copyButton, "Copy code", "Copy code (Ctrl+C)"]]) {
                compare(button.Accessible.name, name)
                verify(button.toolTip === null, name + ": no tooltip at rest")
                mouseMove(button, button.width / 2, button.height / 2)
                tryVerify(() => button.toolTip !== null && button.toolTip.opened, 3000, name + ": the tooltip opens on hover")
                compare(button.toolTip.text, tip)
                mouseMove(view, 1, view.height / 2)
                tryVerify(() => button.toolTip === null, 3000, name + ": it goes when the pointer leaves")
            }
            // The keyboard focus shows it too.
            const copy = tokenRow(view, 0).copyButton
            copy.forceActiveFocus(Qt.TabFocusReason)
            tryVerify(() => copy.toolTip !== null && copy.toolTip.opened, 3000)
        }

        function test_tabBarIsAsWideAsTheContent() {
            const view = makeView([{ issuer: "A" }])
            root.width = 1200
            try {
                waitForRendering(view)
                const list = view.codes.list
                const bar = view.tabBar
                const listLeft = list.mapToItem(view, 0, 0).x
                const barLeft = bar.mapToItem(view, 0, 0).x
                compare(bar.width, list.width)
                compare(barLeft, listLeft)
                verify(list.width < view.width, "the content is capped on a wide window")
            } finally {
                root.width = 400
            }
        }

        Component {
            id: spyComponent
            SignalSpy {}
        }
    }
}
