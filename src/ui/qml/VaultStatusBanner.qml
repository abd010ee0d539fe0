import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrivane.Authenticator

// What the vault has to say on the "Codes" tab: why the list could not be read or changed (with
// "Unlock" when the keyring is locked), the token lists kept aside as recovery items, and, once
// per start, that the tokens are kept unencrypted in a file.
Pane {
    id: root
    property TokenStore store

    readonly property bool loadFailed: store !== null && store.loadFailed
    readonly property string message: store && store.lastError ? store.lastError : ""
    readonly property string explanation: store ? store.lastErrorExplanation : ""
    readonly property string recoveryNote: store ? store.recoveryNote : ""
    readonly property string storageNotice: store ? store.storageNotice : ""
    // What the person closed; it comes back when the words change.
    property string dismissed: ""
    readonly property string content: [message, explanation, recoveryNote, storageNotice].join("\n")
    readonly property bool shown: (message.length > 0 || recoveryNote.length > 0 || storageNotice.length > 0)
                                  && (loadFailed || content !== dismissed)

    visible: shown
    padding: 14
    Accessible.role: Accessible.AlertMessage
    Accessible.name: message.length > 0 ? message : (recoveryNote.length > 0 ? recoveryNote : storageNotice)

    background: Rectangle {
        color: root.message.length > 0 ? Qt.rgba(Theme.red.r, Theme.red.g, Theme.red.b, 0.10) : Theme.accentSoft
        radius: Theme.radius
    }

    contentItem: ColumnLayout {
        spacing: 6

        Label {
            objectName: "vaultStatusMessage"
            Layout.fillWidth: true
            visible: text.length > 0
            text: root.message
            color: Theme.text
            font.weight: Font.DemiBold
            wrapMode: Text.Wrap
        }
        Label {
            objectName: "vaultStatusExplanation"
            Layout.fillWidth: true
            visible: text.length > 0
            text: root.explanation
            color: Theme.secondaryText
            wrapMode: Text.Wrap
        }
        Label {
            objectName: "vaultRecoveryNote"
            Layout.fillWidth: true
            visible: text.length > 0
            text: root.recoveryNote
            color: Theme.text
            wrapMode: Text.Wrap
        }
        Label {
            objectName: "vaultStorageNotice"
            Layout.fillWidth: true
            visible: text.length > 0
            text: root.storageNotice
            color: Theme.text
            wrapMode: Text.Wrap
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8
            Button {
                objectName: "vaultDismissButton"
                text: "Dismiss"
                visible: !root.loadFailed
                onClicked: root.dismissed = root.content
            }
            Button {
                objectName: "unlockButton"
                // The keyring's own prompt asks for the password; the list is read again after it.
                text: root.store && root.store.unlocking ? "Unlocking…" : "Unlock"
                visible: root.store !== null && root.store.keychainLocked
                enabled: root.store !== null && !root.store.unlocking
                highlighted: true
                onClicked: root.store.unlock()
            }
        }
    }
}
