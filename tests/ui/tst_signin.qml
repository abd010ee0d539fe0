import QtQuick
import QtTest
import Kestrivane.Authenticator

// The "Sign in" tab over a real broker store whose HTTP exchange is scripted: the enrolment
// header, the status line, the scan button and its sheet, the review, the decision, the busy
// indicator and the error line; and links opened into the app.
Item {
    id: root
    width: 400
    height: 780

    Component {
        id: approvalView
        BrokerApprovalView {
            anchors.fill: parent
            scannerComponent: Component { ScriptedScanner {} }
        }
    }
    Component {
        id: defaultScannerView
        BrokerApprovalView {
            anchors.fill: parent
        }
    }
    Component {
        id: contentView
        ContentView {
            anchors.fill: parent
        }
    }

    TestCase {
        id: test
        name: "SignIn"
        when: windowShown

        readonly property string invalidCode: "The QR code does not contain a valid Kestrivane link."

        function makeView(enrolled, component) {
            const broker = support.makeBrokerStore(enrolled)
            const view = createTemporaryObject(component ?? approvalView, root, { broker: broker })
            verify(view, "the approval screen loads")
            waitForRendering(view)
            return view
        }

        function item(view, name) {
            const found = findChild(view, name)
            verify(found, name + " exists")
            return found
        }

        // Texts of every visible text item under `parent`.
        function visibleTexts(parent) {
            let texts = []
            const visit = (node) => {
                if (!node || !node.visible)
                    return
                if (node.text !== undefined && typeof node.text === "string" && node.text !== "")
                    texts.push(node.text)
                for (let i = 0; i < node.children.length; ++i)
                    visit(node.children[i])
                if (node.contentItem && node.contentItem !== node && node.contentItem.parent !== node)
                    visit(node.contentItem)
            }
            visit(parent)
            return texts
        }

        // A sign-in under review: the inspect answered with this challenge.
        function review(view, fields) {
            support.answerNext(view.broker, 200, support.challengeReply(fields ?? {}))
            view.broker.handle(support.signInLink("op-1"))
            tryVerify(() => view.hasChallenge || view.broker.error !== undefined, 5000, "the review ends")
            compare(view.broker.error, undefined, "the review succeeds")
            verify(view.hasChallenge, "the challenge is published")
            waitForRendering(view)
        }

        function openScanner(view) {
            mouseClick(item(view, "scanButton"))
            compare(view.showingScanner, true)
            tryCompare(view.scannerSheet, "opened", true)
            verify(view.scannerSheet.scanner, "the sheet hosts a scanner")
            return view.scannerSheet.scanner
        }

        function test_header_data() {
            return [
                { tag: "not enrolled", enrolled: false, text: "Broker enrolment required", symbol: "shield.slash",
                  button: "Scan device enrolment QR" },
                { tag: "enrolled", enrolled: true, text: "Broker device enrolled", symbol: "checkmark.shield",
                  button: "Scan workspace sign-in QR" },
            ]
        }

        function test_header(data) {
            const view = makeView(data.enrolled)
            compare(item(view, "enrolmentText").text, data.text)
            compare(item(view, "enrolmentIcon").symbol, data.symbol)
            const scan = item(view, "scanButton")
            compare(scan.text, data.button)
            verify(scan.enabled)
            compare(item(view, "statusLine").text, "No pending Kestrivane sign-in.")
            compare(item(view, "statusLine").color, Theme.secondaryText)
            // Nothing else without a challenge, a request or an error.
            verify(!item(view, "challengeReview").visible)
            verify(!item(view, "decisionButtons").visible)
            verify(!item(view, "busyIndicator").visible)
            verify(!item(view, "errorLine").visible)
        }

        function test_showsTheStoreAsItIsNow() {
            const view = makeView(false)
            view.broker.status = "Device enrolled with Kestrivane Broker."
            compare(item(view, "statusLine").text, "Device enrolled with Kestrivane Broker.")
            view.broker.error = "Broker request failed."
            verify(item(view, "errorLine").visible)
            compare(item(view, "errorLine").text, "Broker request failed.")
            view.broker.error = undefined
            verify(!item(view, "errorLine").visible)
        }

        function test_reviewShowsTheFieldsAPersonKnows() {
            const view = makeView(true)
            review(view, { companyId: "Northwind", userId: "mara.lind", accountId: "acct-00917",
                           workspaceLabel: "Finance workspace", workspaceId: "ws-42",
                           clientDevice: "Firefox 133 on Fedora", origin: "https://portal.northwind.example",
                           displayDigest: "7F3A-91C2", ip: "198.51.100.4", location: "Oslo", id: "chl-secret" })
            const expected = [
                ["Company", "Northwind"], ["Account", "mara.lind"], ["Workspace", "Finance workspace"],
                ["Client", "Firefox 133 on Fedora"], ["Origin", "https://portal.northwind.example"],
            ]
            for (const [label, value] of expected) {
                const row = item(view, "review-" + label)
                compare(findChild(row, "label").text, label)
                compare(findChild(row, "value").text, value, label)
            }
            const digest = item(view, "displayDigest")
            compare(digest.text, "7F3A-91C2")
            compare(digest.font.family, Theme.monospaceFamily)
            verify(digest.readOnly)
            verify(digest.selectByMouse)
            compare(item(view, "statusLine").text, "Review every value before approving.")

            // The broker's identifiers and the request's network facts are not shown.
            const texts = visibleTexts(view.contentItem)
            for (const hidden of ["acct-00917", "ws-42", "198.51.100.4", "Oslo", "chl-secret", "tenant-1", "mail.read"])
                verify(texts.indexOf(hidden) < 0, hidden + " is not shown")

            const deny = item(view, "denyButton")
            const approve = item(view, "approveButton")
            verify(deny.visible && approve.visible)
            verify(deny.x + deny.width <= approve.x, "Deny is left of Approve")
            compare(deny.contentItem.color, Theme.red)
        }

        function test_expiry_data() {
            return [
                { tag: "UTC", zone: "UTC", text: "1/1/70 12:00 AM" },
                { tag: "Tokyo", zone: "Asia/Tokyo", text: "1/1/70 9:00 AM" },
                { tag: "New York", zone: "America/New_York", text: "12/31/69 7:00 PM" },
            ]
        }

        function test_expiry(data) {
            support.setTimeZone(data.zone)
            const view = makeView(true)
            review(view, { expiresUnix: 0 })
            const shown = findChild(item(view, "review-Expires"), "value").text
            support.setTimeZone("UTC")
            // Qt's en_US short time may put a narrow no-break space before AM or PM.
            compare(shown.replace("\u202f", " "), data.text)
        }

        function test_busyDisablesTheButtonsAndShowsTheIndicator() {
            const view = makeView(true)
            review(view)
            const scan = item(view, "scanButton")
            const deny = item(view, "denyButton")
            const approve = item(view, "approveButton")
            const indicator = item(view, "busyIndicator")
            verify(scan.enabled && deny.enabled && approve.enabled)

            const held = support.holdNext(view.broker)
            support.answerNext(view.broker, 200, {})
            mouseClick(approve)
            tryCompare(view.broker, "busy", true)
            verify(!scan.enabled && !deny.enabled && !approve.enabled)
            verify(indicator.visible && indicator.running)
            compare(indicator.Accessible.name, "Contacting Kestrivane Broker")
            // A click on a disabled button sends nothing.
            mouseClick(deny)
            mouseClick(scan)
            compare(view.showingScanner, false)

            support.release(view.broker, held)
            tryCompare(view.broker, "busy", false)
            verify(!indicator.visible)
            compare(support.sentRequests(view.broker).length, 2, "inspect and one decision")
        }

        function test_decision_data() {
            return [
                { tag: "approve", button: "approveButton", action: "approve", status: "Sign-in approved." },
                { tag: "deny", button: "denyButton", action: "deny", status: "Sign-in denied." },
            ]
        }

        function test_decision(data) {
            const view = makeView(true)
            review(view, { displayDigest: "DIGEST-42" })
            support.answerNext(view.broker, 200, {})
            mouseClick(item(view, data.button))
            tryCompare(item(view, "statusLine"), "text", data.status)
            const sent = support.sentRequests(view.broker)
            compare(sent.length, 2)
            verify(sent[1].url.endsWith("/v1/authenticator/challenges/" + data.action), sent[1].url)
            compare(sent[1].body.display_digest, "DIGEST-42")
            verify(!item(view, "challengeReview").visible)
            verify(!item(view, "decisionButtons").visible)
        }

        function test_scannedCode_data() {
            return [
                { tag: "empty text", text: "", error: test.invalidCode, sends: 0 },
                { tag: "text with spaces", text: "scan me please", error: test.invalidCode, sends: 0 },
                { tag: "relative reference", text: "sign-in/abc", error: "This is not a Kestrivane Authenticator link.", sends: 0 },
                { tag: "otpauth URI", text: "otpauth://totp/Example?secret=JBSWY3DPEHPK3PXP",
                  error: "This is not a Kestrivane Authenticator link.", sends: 0 },
                { tag: "sign-in link", link: "op-9", error: undefined, sends: 1 },
            ]
        }

        function test_scannedCode(data) {
            const view = makeView(true)
            const scanner = openScanner(view)
            if (data.link)
                support.answerNext(view.broker, 200, support.challengeReply({}))
            scanner.code(data.link ? support.signInLink(data.link) : data.text)
            compare(view.showingScanner, false, "the sheet closes first")
            tryCompare(view.scannerSheet, "visible", false)
            if (data.sends > 0)
                tryVerify(() => view.hasChallenge, 5000)
            compare(support.sentRequests(view.broker).length, data.sends)
            compare(view.broker.error, data.error)
            const line = item(view, "errorLine")
            compare(line.visible, data.error !== undefined)
            if (data.error !== undefined) {
                compare(line.text, data.error)
                compare(line.color, Theme.red)
            }
            compare(view.broker.status, data.sends > 0 ? "Review every value before approving." : "No pending Kestrivane sign-in.")
        }

        function test_scannerFailureIsShownVerbatim_data() {
            return [
                { tag: "access disabled", message: "Camera access is disabled. Enable it in iOS Settings or open the Kestrivane link directly." },
                { tag: "camera error", message: "The camera could not be opened: Device or resource busy" },
            ]
        }

        function test_scannerFailureIsShownVerbatim(data) {
            const view = makeView(false)
            const scanner = openScanner(view)
            scanner.failure(data.message)
            compare(view.showingScanner, false)
            tryCompare(view.scannerSheet, "visible", false)
            const line = item(view, "errorLine")
            verify(line.visible)
            compare(line.text, data.message)
            compare(line.color, Theme.red)
            compare(line.Accessible.name, "Error: " + data.message)
            compare(support.sentRequests(view.broker).length, 0)
        }

        function test_closingTheSheetChangesNothing_data() {
            return [
                { tag: "Cancel", escape: false },
                { tag: "Escape", escape: true },
            ]
        }

        function test_closingTheSheetChangesNothing(data) {
            const view = makeView(true)
            review(view)
            view.broker.error = "An earlier error."
            const sentBefore = support.sentRequests(view.broker).length
            openScanner(view)
            const sheet = view.scannerSheet
            compare(sheet.title, "Scan Kestrivane QR")
            verify(sheet.modal)
            compare(sheet.cancelButton.text, "Cancel")
            if (data.escape)
                keyClick(Qt.Key_Escape)
            else
                mouseClick(sheet.cancelButton)
            compare(view.showingScanner, false)
            tryCompare(sheet, "visible", false)
            verify(!sheet.scanner, "the scanner is let go")
            // The store is as it was.
            verify(view.hasChallenge)
            compare(view.broker.status, "Review every value before approving.")
            compare(view.broker.error, "An earlier error.")
            compare(view.broker.busy, false)
            compare(support.sentRequests(view.broker).length, sentBefore)

            // It opens again with a new scanner.
            openScanner(view)
            mouseClick(sheet.cancelButton)
            tryCompare(sheet, "visible", false)
        }

        function test_onlyTheFirstOutcomeOfAnOpeningCounts() {
            const view = makeView(true)
            const scanner = openScanner(view)
            support.answerNext(view.broker, 200, support.challengeReply({}))
            scanner.code(support.signInLink("first"))
            scanner.code(support.signInLink("second"))
            scanner.failure("Camera access is required to scan a Kestrivane QR code.")
            tryVerify(() => view.hasChallenge, 5000)
            const sent = support.sentRequests(view.broker)
            compare(sent.length, 1)
            compare(sent[0].body.opaque, "first")
            compare(view.broker.error, undefined)
        }

        // The real scanner on a computer without a camera (the tests list none): the sheet stays
        // open and says so in the camera's place, with the screen and image sources on offer; the
        // store's error is untouched.
        function test_scannerWithoutCameraOffersTheDesktopSources() {
            const view = makeView(false, defaultScannerView)
            mouseClick(item(view, "scanButton"))
            tryCompare(view.scannerSheet, "opened", true)
            const message = findChild(view.scannerSheet, "cameraMessage")
            verify(message, "the camera's message")
            tryCompare(message, "text", "No camera is available on this device.", 5000)
            verify(message.visible)
            verify(findChild(view.scannerSheet, "scanScreenButton").visible)
            verify(findChild(view.scannerSheet, "openImageButton").visible)
            wait(200)
            compare(view.showingScanner, true)
            compare(view.broker.error, undefined)
            mouseClick(view.scannerSheet.cancelButton)
            tryCompare(view.scannerSheet, "visible", false)
        }

        function makeContent(enrolled) {
            const store = support.makeStore([{ issuer: "Example", account: "mara" }])
            const broker = support.makeBrokerStore(enrolled)
            const content = createTemporaryObject(contentView, root, { store: store, broker: broker })
            verify(content, "the content view loads")
            waitForRendering(content)
            return content
        }

        function test_openedLinkLeavesTheTabAndShowsOnSignIn() {
            const content = makeContent(true)
            compare(content.currentTab, 0)
            support.answerNext(content.broker, 200, support.challengeReply({ companyId: "Northwind" }))
            content.openUrl(support.signInLink("op-7"))
            tryVerify(() => content.broker.challenge !== undefined, 5000)
            compare(content.currentTab, 0, "the Codes tab stays selected")
            content.currentTab = 1
            tryVerify(() => content.signIn && content.signIn.approval, 5000)
            const view = content.signIn.approval
            waitForRendering(view)
            compare(findChild(item(view, "review-Company"), "value").text, "Northwind")
            compare(support.sentRequests(content.broker)[0].body.opaque, "op-7")
        }

        function test_openedOtpauthAddsNoToken() {
            const content = makeContent(false)
            const before = support.storedTokens(content.store)
            content.openUrl("otpauth://totp/Other:me?secret=JBSWY3DPEHPK3PXP&issuer=Other")
            compare(content.currentTab, 0)
            compare(support.tokens(content.store).length, 1)
            compare(support.storedTokens(content.store), before)
            content.currentTab = 1
            tryVerify(() => content.signIn && content.signIn.approval, 5000)
            const line = item(content.signIn.approval, "errorLine")
            verify(line.visible)
            compare(line.text, "This is not a Kestrivane Authenticator link.")
            compare(support.sentRequests(content.broker).length, 0)
        }
    }
}
