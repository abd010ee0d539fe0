import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Kestrivane.Authenticator

// "Export backup…": the user picks a format, gives a password twice for an encrypted one (an
// unencrypted one says what that means), then picks the file; the result is shown.
Item {
    id: root
    property TokenStore store
    readonly property alias transfer: transfer
    readonly property alias formatDialog: formatDialog
    readonly property alias formatBox: formatBox
    readonly property alias passwordField: passwordField
    readonly property alias againField: againField
    readonly property alias resultDialog: resultDialog
    readonly property bool encrypted: transfer.isEncrypted(formatBox.currentIndex)
    readonly property bool canContinue: !encrypted || (passwordField.text !== "" && passwordField.text === againField.text)

    function open() {
        passwordField.text = ""
        againField.text = ""
        formatDialog.open()
    }

    // Writes the backup to the chosen file (the file dialog has asked before replacing one).
    function exportTo(url) {
        transfer.exportBackup(formatBox.currentIndex, url, passwordField.text, againField.text, true)
        passwordField.text = ""
        againField.text = ""
        resultDialog.open()
    }

    TransferViewModel {
        id: transfer
        store: root.store
    }

    TransferDialog {
        id: formatDialog
        objectName: "exportFormatDialog"
        title: qsTr("Export backup")
        onOpened: formatBox.forceActiveFocus()
        onRejected: {
            passwordField.text = ""
            againField.text = ""
        }

        footer: DialogButtonBox {
            Button {
                objectName: "exportContinueButton"
                text: qsTr("Choose file…")
                enabled: root.canContinue
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
            Button {
                text: qsTr("Cancel")
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
        }
        onAccepted: fileDialog.open()

        ColumnLayout {
            anchors.fill: parent
            spacing: 8
            ComboBox {
                id: formatBox
                objectName: "exportFormatBox"
                Layout.fillWidth: true
                model: transfer.exportFormats
                Accessible.name: qsTr("Format")
            }
            TextField {
                id: passwordField
                objectName: "exportPasswordField"
                Layout.fillWidth: true
                visible: root.encrypted
                echoMode: TextInput.Password
                placeholderText: qsTr("Password")
                Accessible.name: qsTr("Password")
            }
            TextField {
                id: againField
                objectName: "exportAgainField"
                Layout.fillWidth: true
                visible: root.encrypted
                echoMode: TextInput.Password
                placeholderText: qsTr("The same password again")
                Accessible.name: qsTr("The same password again")
                onAccepted: if (root.canContinue) formatDialog.accept()
            }
            Label {
                objectName: "exportWarning"
                Layout.fillWidth: true
                visible: text !== ""
                text: transfer.warning(formatBox.currentIndex)
                wrapMode: Text.Wrap
                color: Theme.red
            }
        }
    }

    FileDialog {
        id: fileDialog
        title: qsTr("Save backup")
        fileMode: FileDialog.SaveFile
        defaultSuffix: formatBox.currentIndex === TransferViewModel.OtpauthUris ? "txt" : "json"
        onAccepted: root.exportTo(selectedFile)
    }

    TransferDialog {
        id: resultDialog
        objectName: "exportResultDialog"
        title: transfer.error !== "" ? qsTr("Nothing was written") : qsTr("Backup written")
        standardButtons: Dialog.Ok

        ColumnLayout {
            anchors.fill: parent
            spacing: 6
            Label {
                objectName: "exportResultText"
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
                }
            }
        }
    }
}
