import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Kestrivane.Authenticator

// What the vault has to say on the "Codes" tab: why the list could not be read or changed (with
// "Unlock" when the keyring is locked), the token lists kept aside as recovery items, and, once
// per start, that the tokens are kept unencrypted in a file.
T.Pane {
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
    padding: Theme.space14
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    Accessible.role: Accessible.AlertMessage
    Accessible.name: message.length > 0 ? message : (recoveryNote.length > 0 ? recoveryNote : storageNotice)

    background: Rectangle {
        color: root.message.length > 0 ? Qt.tint(Theme.surface, Qt.rgba(Theme.red.r, Theme.red.g, Theme.red.b, 0.14))
                                       : Theme.accentSoft
        radius: Theme.radius
    }

    contentItem: ColumnLayout {
        spacing: Theme.space6

        Text {
            objectName: "vaultStatusMessage"
            Layout.fillWidth: true
            visible: text.length > 0
            text: root.message
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodySize
            font.weight: Font.DemiBold
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "vaultStatusExplanation"
            Layout.fillWidth: true
            visible: text.length > 0
            text: root.explanation
            color: Theme.secondaryText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.subheadlineSize
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "vaultRecoveryNote"
            Layout.fillWidth: true
            visible: text.length > 0
            text: root.recoveryNote
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.subheadlineSize
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "vaultStorageNotice"
            Layout.fillWidth: true
            visible: text.length > 0
            text: root.storageNotice
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.subheadlineSize
            wrapMode: Text.Wrap
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: Theme.space8
            BorderedButton {
                objectName: "vaultDismissButton"
                text: "Dismiss"
                visible: !root.loadFailed
                onClicked: root.dismissed = root.content
            }
            BorderedButton {
                objectName: "unlockButton"
                // The keyring's own prompt asks for the password; the list is read again after it.
                text: root.store && root.store.unlocking ? "Unlocking…" : "Unlock"
                visible: root.store !== null && root.store.keychainLocked
                enabled: root.store !== null && !root.store.unlocking
                onClicked: root.store.unlock()
            }
        }
    }
}
