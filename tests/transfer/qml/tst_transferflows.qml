import QtQuick
import QtQuick.Controls
import QtTest
import Kestrivane.Authenticator

// The Import… and Export backup… flows: the password dialog only for encrypted files, the report
// with its refusals, a wrong password reported with nothing imported, and a backup that needs the
// same password twice and imports back.
Item {
    id: window
    width: 480
    height: 640

    Component {
        id: importFlow
        ImportFlow {}
    }
    Component {
        id: exportFlow
        ExportFlow {}
    }
    Component {
        id: codesView
        CodesView {
            anchors.fill: parent
        }
    }

    TestCase {
        name: "TransferFlows"
        when: windowShown

        function makeImport(store) {
            return createTemporaryObject(importFlow, window, { store: store })
        }

        function test_theCodesTabsMenuStartsEachFlow() {
            const store = transferSupport.makeStore()
            const view = createTemporaryObject(codesView, window, { store: store, fixedTime: 59 })
            waitForRendering(view)
            const button = findChild(view, "transferMenuButton")
            verify(button, "the menu button is in the title bar")
            compare(button.text, "Import and export")
            const menu = view.transferMenu.menu
            mouseClick(button)
            tryCompare(menu, "opened", true)
            compare(menu.count, 2)
            compare(menu.itemAt(0).text, "Import…")
            compare(menu.itemAt(1).text, "Export backup…")
            keyClick(Qt.Key_Escape)
            tryCompare(menu, "opened", false)

            mouseClick(button)
            tryCompare(menu, "opened", true)
            mouseClick(menu.itemAt(1))
            tryCompare(menu, "visible", false)
            tryCompare(view.transferMenu.exportFlow.formatDialog, "opened", true)
            view.transferMenu.exportFlow.formatDialog.reject()
            tryCompare(view.transferMenu.exportFlow.formatDialog, "visible", false)

            // From the keyboard: the button takes the focus, Space opens the menu, the arrows and
            // Enter choose an entry.
            button.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Space)
            tryCompare(menu, "opened", true)
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Return)
            tryCompare(view.transferMenu.exportFlow.formatDialog, "opened", true)
            view.transferMenu.exportFlow.formatDialog.reject()
        }

        function test_plainFileShowsTheReportWithoutAPassword() {
            const store = transferSupport.makeStore()
            const flow = makeImport(store)
            flow.importFrom(transferSupport.fixture("freeotpplus.json"))
            compare(flow.passwordDialog.opened || flow.passwordDialog.visible, false)
            tryCompare(flow.reportDialog, "opened", true)
            compare(flow.reportDialog.title, "Import finished")
            compare(findChild(flow.reportDialog.contentItem, "importReportText").text,
                    "8 imported, 0 already in the vault, 3 refused")
            compare(flow.transfer.refusals.length, 3)
            compare(store.count, 8)
            flow.reportDialog.accept()
        }

        function test_encryptedFileAsksForItsPasswordUntilItIsRight() {
            const store = transferSupport.makeStore()
            const flow = makeImport(store)
            flow.importFrom(transferSupport.fixture("aegis-encrypted.json"))
            tryCompare(flow.passwordDialog, "opened", true)
            compare(flow.passwordField.echoMode, TextInput.Password)
            tryCompare(flow.passwordField, "activeFocus", true)
            const reason = findChild(flow.passwordDialog.contentItem, "importPasswordError")
            compare(reason.visible, false)

            // A wrong password: nothing imported, and the dialog asks again with the reason.
            flow.passwordField.text = "not it"
            keyClick(Qt.Key_Return)
            tryCompare(reason, "visible", true)
            tryCompare(flow.passwordDialog, "opened", true)
            compare(flow.reportDialog.visible, false)
            compare(flow.passwordField.text, "", "the password is not kept")
            compare(reason.visible, true)
            compare(reason.text, "The password is wrong, or the encrypted data was changed or damaged.")
            compare(store.count, 0)

            flow.passwordField.text = transferSupport.password()
            keyClick(Qt.Key_Return)
            tryCompare(flow.reportDialog, "opened", true)
            compare(flow.reportDialog.title, "Import finished")
            compare(findChild(flow.reportDialog.contentItem, "importReportText").text,
                    "8 imported, 0 already in the vault, 4 refused")
            compare(store.count, 8)
            flow.reportDialog.accept()

            // Cancelling the password ends the flow with nothing imported.
            const again = makeImport(transferSupport.makeStore())
            again.importFrom(transferSupport.fixture("twofas-encrypted.2fas"))
            tryCompare(again.passwordDialog, "opened", true)
            compare(findChild(again.passwordDialog.contentItem, "importPasswordError").visible, false)
            keyClick(Qt.Key_Escape)
            tryCompare(again.passwordDialog, "opened", false)
            compare(again.reportDialog.visible, false)
        }

        function test_backupNeedsTheSamePasswordTwiceAndImportsBack() {
            const store = transferSupport.makeStore()
            const loader = makeImport(store)
            loader.importFrom(transferSupport.fixture("uris.txt"))
            tryCompare(loader.reportDialog, "opened", true)
            loader.reportDialog.accept()
            compare(store.count, 8)

            const flow = createTemporaryObject(exportFlow, window, { store: store })
            flow.open()
            tryCompare(flow.formatDialog, "opened", true)
            compare(flow.formatBox.currentIndex, TransferViewModel.AegisEncrypted)
            const next = findChild(flow.formatDialog.footer, "exportContinueButton")
            compare(next.enabled, false, "no password yet")
            flow.passwordField.text = "backup"
            flow.againField.text = "backu"
            compare(next.enabled, false, "the passwords differ")
            flow.againField.text = "backup"
            compare(next.enabled, true)
            compare(findChild(flow.formatDialog.contentItem, "exportWarning").visible, false)

            const file = transferSupport.freshFile("backup.json")
            flow.exportTo(file)
            tryCompare(flow.resultDialog, "opened", true)
            compare(findChild(flow.resultDialog.contentItem, "exportResultText").text, "8 of 8 tokens exported.")
            flow.resultDialog.accept()
            verify(transferSupport.exists(file))

            flow.formatBox.currentIndex = TransferViewModel.OtpauthUris
            compare(flow.encrypted, false)
            compare(flow.passwordField.visible, false)
            verify(findChild(flow.formatDialog.contentItem, "exportWarning").text.indexOf("not encrypted") >= 0)

            const other = transferSupport.makeStore()
            const reader = makeImport(other)
            reader.importFrom(file)
            tryCompare(reader.passwordDialog, "opened", true)
            reader.passwordField.text = "backup"
            reader.passwordDialog.accept()
            tryCompare(reader.reportDialog, "opened", true)
            compare(other.count, 8)
        }
    }
}
