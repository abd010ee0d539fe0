import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Kestrivane.Authenticator

// "Import…": the user picks a file, gives its password when it is encrypted, and sees the report
// ("3 imported, 1 already in the vault, 2 refused" with each refusal's reason).
Item {
    id: root
    property TokenStore store
    readonly property alias transfer: transfer
    readonly property alias passwordDialog: passwordDialog
    readonly property alias passwordField: passwordField
    readonly property alias reportDialog: reportDialog
    property url file

    // Starts with the file dialog.
    function open() {
        fileDialog.open()
    }

    // The rest of the flow once a file is chosen.
    function importFrom(url) {
        root.file = url
        if (transfer.needsPassword(url)) {
            passwordField.text = ""
            passwordDialog.open()
        } else if (transfer.error !== "") {
            reportDialog.open()
        } else {
            transfer.importFile(url, "")
            reportDialog.open()
        }
    }

    TransferViewModel {
        id: transfer
        store: root.store
    }

    FileDialog {
        id: fileDialog
        title: qsTr("Import tokens")
        fileMode: FileDialog.OpenFile
        nameFilters: [qsTr("Exports of authenticators (*.json *.2fas *.aes *.txt)"), qsTr("All files (*)")]
        onAccepted: root.importFrom(selectedFile)
    }

    TransferDialog {
        id: passwordDialog
        objectName: "importPasswordDialog"
        title: qsTr("Encrypted file")
        standardButtons: Dialog.Ok | Dialog.Cancel
        onOpened: passwordField.forceActiveFocus()
        onAccepted: {
            const imported = transfer.importFile(root.file, passwordField.text)
            passwordField.text = ""
            // A wrong password asks again, with the reason; anything else ends with the report.
            if (!imported && transfer.passwordRejected)
                Qt.callLater(passwordDialog.open)
            else
                reportDialog.open()
        }
        onRejected: passwordField.text = ""

        ColumnLayout {
            anchors.fill: parent
            spacing: 8
            Label {
                Layout.fillWidth: true
                text: qsTr("This file is encrypted. Enter the password it was exported with.")
                wrapMode: Text.Wrap
            }
            Label {
                objectName: "importPasswordError"
                Layout.fillWidth: true
                visible: transfer.passwordRejected
                text: transfer.error
                color: Theme.red
                wrapMode: Text.Wrap
            }
            TextField {
                id: passwordField
                objectName: "importPasswordField"
                Layout.fillWidth: true
                echoMode: TextInput.Password
                placeholderText: qsTr("Password")
                Accessible.name: qsTr("Password")
                onAccepted: passwordDialog.accept()
            }
        }
    }

    TransferDialog {
        id: reportDialog
        objectName: "importReportDialog"
        title: transfer.error !== "" ? qsTr("Nothing was imported") : qsTr("Import finished")
        standardButtons: Dialog.Ok

        ColumnLayout {
            anchors.fill: parent
            spacing: 6
            Label {
                objectName: "importReportText"
                Layout.fillWidth: true
                text: transfer.error !== "" ? transfer.error : transfer.report
                wrapMode: Text.Wrap
            }
            Repeater {
                model: transfer.refusals
                Label {
                    required property string modelData
                    Layout.fillWidth: true
                    text: modelData
                    wrapMode: Text.Wrap
                    font.pointSize: Qt.application.font.pointSize * 0.9
                }
            }
        }
    }
}
