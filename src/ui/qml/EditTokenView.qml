import QtQuick
import Kestrivane.Authenticator

// Changes a token's issuer and account; its secret and parameters are not offered. Saving
// closes the form; a save that fails keeps it open with the store's message, and the token
// keeps its texts.
FocusScope {
    id: root
    property TokenListModel model
    property string tokenId
    property string issuer
    property string account
    signal done()
    signal cancelled()

    readonly property alias issuerField: issuerField
    readonly property alias accountField: accountField
    readonly property alias saveButton: saveButton
    readonly property alias cancelButton: cancelButton
    readonly property alias errorText: errorText
    readonly property real minimumWidth: bar.implicitWidth
    property string error

    function save() {
        error = model.edit(tokenId, issuerField.text, accountField.text)
        if (error.length === 0)
            done()
    }

    Keys.onEscapePressed: root.cancelled()

    NavigationBar {
        id: bar
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        inline: true
        title: qsTr("Edit token")
        leading: TextButton {
            id: cancelButton
            objectName: "cancelButton"
            text: qsTr("Cancel")
            onClicked: root.cancelled()
        }
        trailing: TextButton {
            id: saveButton
            objectName: "saveButton"
            text: qsTr("Save")
            emphasized: true
            onClicked: root.save()
        }
    }

    Column {
        anchors.top: bar.bottom
        anchors.topMargin: Theme.px(8)
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: Theme.px(22)

        FormSection {
            width: parent.width
            FormTextField {
                id: issuerField
                objectName: "issuerField"
                focus: true
                placeholderText: qsTr("Issuer")
                text: root.issuer
                onAccepted: root.save()
            }
            FormSeparator {}
            FormTextField {
                id: accountField
                objectName: "accountField"
                placeholderText: qsTr("Account")
                text: root.account
                inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                onAccepted: root.save()
            }
        }

        FormSection {
            objectName: "errorSection"
            width: parent.width
            visible: root.error.length > 0
            Text {
                id: errorText
                objectName: "errorText"
                width: parent.width
                padding: Theme.px(16)
                text: root.error
                color: Theme.red
                wrapMode: Text.Wrap
                font.pixelSize: Theme.bodySize
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }
        }
    }
}
