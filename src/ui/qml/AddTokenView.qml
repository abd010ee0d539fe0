import QtQuick
import Kestrivane.Authenticator

// The add-token form: import an otpauth URI, or enter a secret by hand. It closes itself once a
// token is added; a failure keeps it open with the message in red.
FocusScope {
    id: root
    property TokenStore store
    signal done()
    signal cancelled()

    readonly property alias form: form
    readonly property alias uriField: uriField
    readonly property alias importButton: importButton
    readonly property alias issuerField: issuerField
    readonly property alias accountField: accountField
    readonly property alias secretField: secretField
    readonly property alias algorithmPicker: algorithmPicker
    readonly property alias digitsStepper: digitsStepper
    readonly property alias periodStepper: periodStepper
    readonly property alias saveButton: saveButton
    readonly property alias cancelButton: cancelButton
    readonly property alias errorText: errorText

    AddTokenViewModel {
        id: form
        store: root.store
        onFinished: root.done()
        onErrorChanged: Qt.callLater(() => flick.contentY = Math.max(0, flick.contentHeight - flick.height))
    }

    function confirm() {
        if (form.canSave)
            form.saveManual()
    }

    Keys.onEscapePressed: root.cancelled()

    NavigationBar {
        id: bar
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        inline: true
        title: "Add token"
        leading: TextButton {
            id: cancelButton
            objectName: "cancelButton"
            text: "Cancel"
            onClicked: root.cancelled()
        }
        trailing: TextButton {
            id: saveButton
            objectName: "saveButton"
            text: "Save"
            emphasized: true
            enabled: form.canSave
            onClicked: form.saveManual()
        }
    }

    Flickable {
        id: flick
        anchors.top: bar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentHeight: sections.implicitHeight + 32
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        ScrollIndicator { flickable: flick }

        Column {
            id: sections
            y: 8
            width: flick.width
            spacing: 22

            FormSection {
                width: parent.width
                header: "Import"

                FormTextArea {
                    id: uriField
                    objectName: "uriField"
                    focus: true
                    placeholderText: "otpauth:// URI"
                    text: form.importURI
                    onTextChanged: form.importURI = text
                    font.family: text.length > 0 ? Theme.monospaceFamily : "DejaVu Sans"
                    inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText | Qt.ImhUrlCharactersOnly
                    onAccepted: if (form.canImport) form.importFromURI()
                }

                FormSeparator {}

                Item {
                    width: parent.width
                    height: 52
                    BorderedButton {
                        id: importButton
                        objectName: "importButton"
                        anchors.left: parent.left
                        anchors.leftMargin: 12
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Import URI"
                        enabled: form.canImport
                        onClicked: form.importFromURI()
                    }
                }
            }

            FormSection {
                width: parent.width
                header: "Manual token"

                FormTextField {
                    id: issuerField
                    objectName: "issuerField"
                    placeholderText: "Issuer"
                    text: form.issuer
                    onTextChanged: form.issuer = text
                    onAccepted: root.confirm()
                }
                FormSeparator {}
                FormTextField {
                    id: accountField
                    objectName: "accountField"
                    placeholderText: "Account"
                    text: form.account
                    onTextChanged: form.account = text
                    inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                    onAccepted: root.confirm()
                }
                FormSeparator {}
                FormTextField {
                    id: secretField
                    objectName: "secretField"
                    placeholderText: "Base32 secret"
                    text: form.secret
                    onTextChanged: form.secret = text
                    echoMode: TextInput.Password
                    inputMethodHints: Qt.ImhPreferUppercase | Qt.ImhNoPredictiveText | Qt.ImhSensitiveData | Qt.ImhHiddenText
                    font.family: text.length > 0 ? Theme.monospaceFamily : "DejaVu Sans"
                    onAccepted: root.confirm()
                }
                FormSeparator {}
                SegmentedPicker {
                    id: algorithmPicker
                    objectName: "algorithmPicker"
                    label: "Algorithm"
                    options: form.algorithmNames
                    currentIndex: form.algorithm
                    onActivated: (index) => form.algorithm = index
                }
                FormSeparator {}
                FormStepper {
                    id: digitsStepper
                    objectName: "digitsStepper"
                    label: "Digits: " + form.digits
                    value: form.digits
                    from: form.minDigits
                    to: form.maxDigits
                    stepSize: 1
                    onMoved: (value) => form.digits = value
                }
                FormSeparator {}
                FormStepper {
                    id: periodStepper
                    objectName: "periodStepper"
                    label: "Period: " + form.period + "s"
                    value: form.period
                    from: form.minPeriod
                    to: form.maxPeriod
                    stepSize: form.periodStep
                    onMoved: (value) => form.period = value
                }
            }

            FormSection {
                id: errorSection
                objectName: "errorSection"
                width: parent.width
                visible: form.hasError

                Text {
                    id: errorText
                    objectName: "errorText"
                    width: parent.width
                    padding: 16
                    text: form.error
                    color: Theme.red
                    wrapMode: Text.Wrap
                    font.pixelSize: Theme.bodySize
                    Accessible.role: Accessible.AlertMessage
                    Accessible.name: text
                }
            }
        }
    }
}
