import QtQuick
import QtTest
import Kestrivane.Authenticator

// The add-token sheet: enablement of "Import URI" and "Save", the error section, the steppers,
// and the sheet closing on success with the token last in the list.
Item {
    id: root
    width: 400
    height: 780

    Component {
        id: mainWindow
        Main {}
    }

    Component {
        id: contentView
        ContentView {
            anchors.fill: parent
        }
    }

    TestCase {
        name: "AddToken"
        when: windowShown

        function openForm(tokens) {
            const store = support.makeStore(tokens ?? [{ issuer: "Beta" }, { issuer: "Gamma" }])
            const view = createTemporaryObject(contentView, root, { store: store, fixedTime: 59 })
            waitForRendering(view)
            mouseClick(findChild(view, "addTokenButton"))
            const sheet = view.codes.addSheet
            tryCompare(sheet, "opened", true)
            const form = sheet.contentItemLoaded
            verify(form, "the form is loaded")
            return { view: view, store: store, sheet: sheet, form: form }
        }

        function test_sections() {
            const s = openForm()
            const f = s.form
            compare(f.uriField.placeholderText, "otpauth:// URI")
            compare(f.importButton.text, "Import URI")
            compare(f.issuerField.placeholderText, "Issuer")
            compare(f.accountField.placeholderText, "Account")
            compare(f.secretField.placeholderText, "Base32 secret")
            compare(f.secretField.echoMode, TextInput.Password)
            compare(f.algorithmPicker.label, "Algorithm")
            compare(f.algorithmPicker.options, ["SHA1", "SHA256", "SHA512"])
            compare(f.algorithmPicker.currentIndex, 0)
            compare(f.digitsStepper.label, "Digits: 6")
            compare(f.periodStepper.label, "Period: 30s")
            compare(f.cancelButton.text, "Cancel")
            compare(f.saveButton.text, "Save")
            verify(!findChild(f, "errorSection").visible)
            verify(f.uriField.activeFocus, "the URI field has the focus")
        }

        function test_importEnablement_data() {
            return [
                { tag: "empty", uri: "", enabled: false },
                { tag: "spaces and line breaks", uri: "  \n \t\n ", enabled: false },
                { tag: "a URI", uri: "otpauth://totp/x?secret=JBSWY3DPEHPK3PXP", enabled: true },
                { tag: "any text with a space around it", uri: "  x \n", enabled: true },
            ]
        }

        function test_importEnablement(data) {
            const f = openForm().form
            f.uriField.text = data.uri
            compare(f.importButton.enabled, data.enabled)
            compare(f.saveButton.enabled, false, "the URI does not enable Save")
        }

        function test_saveEnablement_data() {
            return [
                { tag: "no secret", secret: "", issuer: "A", account: "B", enabled: false },
                { tag: "spaces only", secret: "    ", issuer: "A", account: "B", enabled: false },
                { tag: "a line break only", secret: "\n", issuer: "", account: "", enabled: false },
                { tag: "a secret", secret: "JBSWY3DPEHPK3PXP", issuer: "A", account: "B", enabled: true },
                { tag: "a secret, empty labels", secret: "JBSWY3DPEHPK3PXP", issuer: "", account: "", enabled: true },
                { tag: "an invalid secret still enables", secret: "111", issuer: "", account: "", enabled: true },
            ]
        }

        function test_saveEnablement(data) {
            const f = openForm().form
            f.issuerField.text = data.issuer
            f.accountField.text = data.account
            f.secretField.text = data.secret
            compare(f.saveButton.enabled, data.enabled)
            compare(f.importButton.enabled, false, "the secret does not enable Import URI")
        }

        function test_errorStaysInRed_data() {
            return [
                { tag: "invalid URI", uri: "not a uri", secret: "", message: "Enter a valid otpauth:// URI." },
                { tag: "URI without secret", uri: "otpauth://totp/x?issuer=Service", secret: "",
                  message: "The otpauth URI does not contain a secret." },
                { tag: "unsupported type", uri: "otpauth://steam/x?secret=S", secret: "",
                  message: "Only TOTP and HOTP otpauth URIs are supported." },
                { tag: "URI whose secret is not Base32", uri: "otpauth://totp/x?secret=ABC1", secret: "",
                  message: "Invalid Base32 character: 1" },
                { tag: "manual secret with a digit one", uri: "", secret: "JBSW1", message: "Invalid Base32 character: 1" },
                { tag: "manual secret with a tab", uri: "", secret: "JBSW\tY3DP", message: "Invalid Base32 character: \t" },
            ]
        }

        function test_errorStaysInRed(data) {
            const s = openForm()
            const f = s.form
            if (data.uri.length > 0) {
                f.uriField.text = data.uri
                mouseClick(f.importButton)
            } else {
                f.secretField.text = data.secret
                mouseClick(f.saveButton)
            }
            const section = findChild(f, "errorSection")
            verify(section.visible)
            compare(f.errorText.text, data.message)
            verify(Qt.colorEqual(f.errorText.color, Theme.red))
            verify(s.sheet.opened, "the form stays open")
            compare(support.tokens(s.store).length, 2, "nothing was added")

            // Editing does not clear the message.
            f.issuerField.text = "Edited"
            f.uriField.text = "otpauth://"
            compare(f.errorText.text, data.message)
            verify(section.visible)
        }

        function test_laterFailureReplacesTheMessage() {
            const f = openForm().form
            f.uriField.text = "not a uri"
            mouseClick(f.importButton)
            compare(f.errorText.text, "Enter a valid otpauth:// URI.")
            f.secretField.text = "AB1"
            mouseClick(f.saveButton)
            compare(f.errorText.text, "Invalid Base32 character: 1")
        }

        function test_saveClosesWithTheTokenLast() {
            const s = openForm()
            const f = s.form
            f.uriField.text = "not a uri"
            mouseClick(f.importButton)
            verify(s.sheet.opened)

            f.issuerField.text = "  Aaa  "
            f.accountField.text = " me@example.com "
            f.secretField.text = "jbsw y3dp ehpk 3pxp"
            mouseClick(f.saveButton)
            tryCompare(s.sheet, "visible", false)
            verify(!s.view.codes.showingAdd)

            const tokens = support.tokens(s.store)
            compare(tokens.map(t => t.issuer), ["Beta", "Gamma", "Aaa"])
            const added = tokens[2]
            compare(added.account, "me@example.com")
            compare(added.secret, "JBSWY3DPEHPK3PXP")
            compare(added.kind, "totp")
            compare(added.counter, 0)
            compare(support.storedTokens(s.store).length, 3)

            const list = s.view.codes.list
            compare(list.count, 3)
            const last = list.itemAtIndex(2)
            verify(last, "the new row exists")
            compare(last.contentItem.issuer, "Aaa")
        }

        function test_manualFieldsReachTheToken() {
            const s = openForm([])
            const f = s.form
            f.secretField.text = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"
            mouseClick(findChild(f, "option-SHA256"))
            compare(f.form.algorithm, 1)
            mouseClick(findChild(f.digitsStepper, "increase"))
            mouseClick(findChild(f.periodStepper, "increase"))
            compare(f.digitsStepper.label, "Digits: 7")
            compare(f.periodStepper.label, "Period: 35s")
            mouseClick(f.saveButton)
            tryCompare(s.sheet, "visible", false)
            const added = support.tokens(s.store)[0]
            compare(added.algorithm, "SHA256")
            compare(added.digits, 7)
            compare(added.period, 35)
            compare(added.issuer, "")
            compare(added.account, "")
            verify(findChild(s.view, "tokenList").visible)
            compare(s.view.codes.list.itemAtIndex(0).contentItem.issuer, "Token")
        }

        function test_steppersKeepTheirRange_data() {
            return [
                { tag: "digits down from 6", stepper: "digitsStepper", steps: -3, label: "Digits: 6" },
                { tag: "digits up past 8", stepper: "digitsStepper", steps: 5, label: "Digits: 8" },
                { tag: "period down past 15", stepper: "periodStepper", steps: -10, label: "Period: 15s" },
                { tag: "period up by 5", stepper: "periodStepper", steps: 1, label: "Period: 35s" },
                { tag: "period up past 90", stepper: "periodStepper", steps: 20, label: "Period: 90s" },
            ]
        }

        function test_steppersKeepTheirRange(data) {
            const f = openForm().form
            const stepper = f[data.stepper]
            stepper.forceActiveFocus()
            for (let i = 0; i < Math.abs(data.steps); ++i)
                keyClick(data.steps > 0 ? Qt.Key_Up : Qt.Key_Down)
            compare(stepper.label, data.label)
        }

        function test_enterImports() {
            const s = openForm()
            const f = s.form
            f.uriField.forceActiveFocus()
            f.uriField.text = "  otpauth://hotp/Zed:me?secret=JBSWY3DPEHPK3PXP&counter=3 \n"
            keyClick(Qt.Key_Return)
            tryCompare(s.sheet, "visible", false)
            const added = support.tokens(s.store)[2]
            compare(added.issuer, "Zed")
            compare(added.kind, "hotp")
            compare(added.counter, 3)
        }

        function test_importingTwiceAddsTwo() {
            const uri = "otpauth://totp/Twice?secret=JBSWY3DPEHPK3PXP"
            let s = openForm([])
            s.form.uriField.text = uri
            mouseClick(s.form.importButton)
            tryCompare(s.sheet, "visible", false)
            mouseClick(findChild(s.view, "addTokenButton"))
            tryCompare(s.sheet, "opened", true)
            compare(s.sheet.contentItemLoaded.uriField.text, "", "the form starts afresh")
            s.sheet.contentItemLoaded.uriField.text = uri
            mouseClick(s.sheet.contentItemLoaded.importButton)
            tryCompare(s.sheet, "visible", false)
            compare(support.tokens(s.store).map(t => t.account), ["Twice", "Twice"])
        }

        function test_keyboardTabEnterAndEscape() {
            const s = openForm()
            const f = s.form
            f.issuerField.forceActiveFocus()
            keyClick(Qt.Key_Tab)
            verify(f.accountField.activeFocus, "Tab moves from Issuer to Account")
            keyClick(Qt.Key_Tab)
            verify(f.secretField.activeFocus, "Tab moves from Account to the secret")
            keyClick(Qt.Key_Escape)
            tryCompare(s.sheet, "visible", false)
            compare(support.tokens(s.store).length, 2, "Escape saves nothing")
        }

        function test_enterSavesFromAnyManualField() {
            const s = openForm()
            const f = s.form
            f.secretField.text = "JBSWY3DPEHPK3PXP"
            f.accountField.forceActiveFocus()
            keyClick(Qt.Key_Return)
            tryCompare(s.sheet, "visible", false)
            compare(support.tokens(s.store).length, 3)
        }

        function test_dragDownClosesTheSheet_data() {
            return [
                { tag: "a long drag closes", distance: 300, closes: true },
                { tag: "a short drag springs back", distance: 60, closes: false },
            ]
        }

        function test_dragDownClosesTheSheet(data) {
            const s = openForm()
            s.form.secretField.text = "JBSWY3DPEHPK3PXP"
            const grabber = findChild(s.sheet, "sheetGrabber")
            let y = grabber.height / 2
            mousePress(grabber, grabber.width / 2, y)
            for (let moved = 0; moved < data.distance; moved += 20) {
                y += 20
                mouseMove(grabber, grabber.width / 2, y, -1, Qt.LeftButton)
            }
            mouseRelease(grabber, grabber.width / 2, y)
            if (data.closes) {
                tryCompare(s.sheet, "visible", false)
                verify(!s.view.codes.showingAdd)
            } else {
                tryCompare(s.sheet, "opened", true)
                verify(s.view.codes.showingAdd)
            }
            compare(support.tokens(s.store).length, 2, "a dismissal saves nothing")
        }

        function test_formControlsHaveAccessibleNames() {
            const f = openForm().form
            const names = [
                [f.cancelButton, "Cancel"],
                [f.saveButton, "Save"],
                [f.importButton, "Import URI"],
                [f.algorithmPicker, "Algorithm"],
                [findChild(f.algorithmPicker, "option-SHA256"), "SHA256"],
                [f.digitsStepper.spinBox, "Digits: 6"],
                [f.periodStepper.spinBox, "Period: 30s"],
                [findChild(f.digitsStepper, "increase"), "Increase"],
                [findChild(f.digitsStepper, "decrease"), "Decrease"],
            ]
            for (const [item, name] of names) {
                verify(item, "control " + name + " exists")
                compare(item.Accessible.name, name)
            }
            // The inputs carry their labels themselves.
            for (const field of [f.uriField, f.issuerField, f.accountField, f.secretField]) {
                compare(field.Accessible.name, field.placeholderText)
            }
        }

        function isInside(item, ancestor) {
            for (let p = item; p; p = p.parent)
                if (p === ancestor)
                    return true
            return false
        }

        function test_focusStaysInTheOpenSheet_data() {
            return [
                { tag: "Tab", key: Qt.Key_Tab, modifiers: Qt.NoModifier },
                { tag: "Shift+Tab", key: Qt.Key_Backtab, modifiers: Qt.ShiftModifier },
            ]
        }

        function test_focusStaysInTheOpenSheet(data) {
            const s = openForm()
            const window = s.view.Window.window
            s.form.uriField.forceActiveFocus(Qt.TabFocusReason)
            const visited = []
            for (let i = 0; i < 20; ++i) {
                keyClick(data.key, data.modifiers)
                const focused = window.activeFocusItem
                verify(isInside(focused, s.sheet.contentItem), data.tag + " " + (i + 1) + " left the sheet for " + focused)
                if (visited.indexOf(focused) < 0)
                    visited.push(focused)
                // Space on whatever has the focus never reaches the tabs behind the sheet.
            }
            verify(visited.length >= 8, "the walk reaches every control of the form: " + visited.length)
            keyClick(Qt.Key_Space)
            compare(s.view.currentTab, 0, "the tab behind the sheet did not change")
            verify(s.sheet.opened)
        }

        function test_sheetIsAModalDialog() {
            const s = openForm()
            verify(s.sheet.modal)
            compare(s.sheet.title, "Add token")
            // The sheet covers the tabs; the dimmed strip above it closes it.
            const tab = findChild(s.view, "tab-Sign in")
            const atTab = tab.mapToItem(s.view, tab.width / 2, tab.height / 2)
            mouseClick(s.view, atTab.x, atTab.y)
            compare(s.view.currentTab, 0, "a click over the tabs stays in the sheet")
            verify(s.sheet.opened)
            mouseClick(s.view, s.view.width / 2, s.sheet.topGap / 2)
            compare(s.view.currentTab, 0)
            tryCompare(s.sheet, "visible", false)
            compare(support.tokens(s.store).length, 2, "a click on the dimmed strip saves nothing")
        }

        function test_escapeClosesTheSheet() {
            const s = openForm()
            s.form.secretField.forceActiveFocus(Qt.TabFocusReason)
            s.form.secretField.text = "JBSWY3DPEHPK3PXP"
            keyClick(Qt.Key_Escape)
            tryCompare(s.sheet, "visible", false)
            compare(support.tokens(s.store).length, 2)
        }

        function test_closingGivesTheFocusBack() {
            const store = support.makeStore([{ issuer: "A" }])
            const view = createTemporaryObject(contentView, root, { store: store, fixedTime: 59 })
            waitForRendering(view)
            const add = findChild(view, "addTokenButton")
            add.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Space)
            const sheet = view.codes.addSheet
            tryCompare(sheet, "opened", true)
            verify(sheet.contentItemLoaded.uriField.activeFocus, "the sheet takes the focus")
            keyClick(Qt.Key_Escape)
            tryCompare(sheet, "visible", false)
            verify(add.activeFocus, "the focus is back on the button that opened the sheet")
        }

        function test_sectionHeaders() {
            const f = openForm().form
            const headers = []
            for (const section of [f.importSection, f.manualSection]) {
                const header = section.headerItem
                verify(header.visible)
                compare(header.font.capitalization, Font.MixedCase)
                headers.push(header.text)
            }
            compare(headers, ["Import", "Manual token"])
        }

        function test_windowFitsTheScreenAndNothingIsCut() {
            const store = support.makeStore([{ issuer: "Northwind Bank", kind: "hotp", digits: 8 }])
            const window = createTemporaryObject(mainWindow, null, { store: store, fixedTime: 59 })
            verify(window)
            verify(window.height <= 700, "default height " + window.height)
            verify(window.width <= 1366, "default width " + window.width)
            const content = window.content
            mouseClick(findChild(content, "addTokenButton"))
            const sheet = content.codes.addSheet
            tryCompare(sheet, "opened", true)
            verify(window.minimumWidth >= content.minimumWidth)
            window.width = window.minimumWidth
            waitForRendering(window.contentItem)
            const form = sheet.contentItemLoaded
            // Each row of the form lies inside its card, its parts side by side.
            for (const row of [form.algorithmPicker, form.digitsStepper, form.periodStepper]) {
                const right = row.mapToItem(row, row.width, 0).x
                let leftmostControl = row.width
                let labelRight = 0
                for (let i = 0; i < row.children.length; ++i) {
                    const child = row.children[i]
                    if (child instanceof Text)
                        labelRight = child.x + child.width
                    else
                        leftmostControl = Math.min(leftmostControl, child.x)
                }
                verify(labelRight <= leftmostControl, row.objectName + ": the label ends before the control")
                verify(leftmostControl >= 0)
            }
            verify(!form.algorithmPicker.children[0].truncated)
            sheet.close()
            tryCompare(sheet, "visible", false)
            const title = findChild(content.codes, "navigationTitle")
            verify(!title.truncated, "the title shows whole at the least width")
            compare(title.text, "Kestrivane Auth")
            const row = content.codes.list.itemAtIndex(0).contentItem
            verify(row.codeText.x + row.codeText.width <= row.copyButton.mapToItem(row.codeText.parent, 0, 0).x,
                   "an 8-digit code and its copy button fit")
        }

        function test_cancelSavesNothing() {
            const s = openForm()
            s.form.secretField.text = "JBSWY3DPEHPK3PXP"
            mouseClick(s.form.cancelButton)
            tryCompare(s.sheet, "visible", false)
            compare(support.tokens(s.store).length, 2)
            compare(support.storedTokens(s.store).length, 2)
        }
    }
}
