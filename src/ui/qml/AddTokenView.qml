import QtQuick
import QtQuick.Templates as T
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
    readonly property alias scanButton: scanButton
    readonly property alias scanSheet: scanSheet
    readonly property alias issuerField: issuerField
    readonly property alias accountField: accountField
    readonly property alias secretField: secretField
    readonly property alias algorithmPicker: algorithmPicker
    readonly property alias digitsStepper: digitsStepper
    readonly property alias periodStepper: periodStepper
    readonly property alias saveButton: saveButton
    readonly property alias cancelButton: cancelButton
    readonly property alias errorText: errorText
    readonly property alias importSection: importSection
    readonly property alias manualSection: manualSection
    // The least width at which every row of the form shows whole.
    readonly property real minimumWidth: Math.max(bar.implicitWidth, importSection.minimumWidth, manualSection.minimumWidth)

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
        title: qsTr("Add token")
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
        contentHeight: sections.implicitHeight + Theme.px(32)
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        T.ScrollIndicator.vertical: ScrollIndicator {}

        Column {
            id: sections
            y: Theme.px(8)
            width: flick.width
            spacing: Theme.px(22)

            FormSection {
                id: importSection
                width: parent.width
                header: qsTr("Import")

                FormTextArea {
                    id: uriField
                    objectName: "uriField"
                    focus: true
                    placeholderText: qsTr("otpauth:// URI")
                    text: form.importURI
                    onTextChanged: form.importURI = text
                    font.family: text.length > 0 ? Theme.monospaceFamily : Theme.fontFamily
                    inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText | Qt.ImhUrlCharactersOnly
                    onAccepted: if (form.canImport) form.importFromURI()
                }

                FormSeparator {}

                Item {
                    width: parent.width
                    height: Theme.formRowHeight
                    implicitWidth: importButton.implicitWidth + scanButton.implicitWidth + Theme.px(36)
                    BorderedButton {
                        id: importButton
                        objectName: "importButton"
                        anchors.left: parent.left
                        anchors.leftMargin: Theme.px(12)
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("Import URI")
                        enabled: form.canImport
                        onClicked: form.importFromURI()
                    }
                    BorderedButton {
                        // The same scanner as the Sign in tab's: camera, screen or image. The
                        // code's text takes the Import URI path.
                        id: scanButton
                        objectName: "scanButton"
                        anchors.left: importButton.right
                        anchors.leftMargin: Theme.px(12)
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("Scan QR code")
                        onClicked: scanSheet.open()
                    }
                }
            }

            FormSection {
                id: manualSection
                width: parent.width
                header: qsTr("Manual token")

                FormTextField {
                    id: issuerField
                    objectName: "issuerField"
                    placeholderText: qsTr("Issuer")
                    text: form.issuer
                    onTextChanged: form.issuer = text
                    onAccepted: root.confirm()
                }
                FormSeparator {}
                FormTextField {
                    id: accountField
                    objectName: "accountField"
                    placeholderText: qsTr("Account")
                    text: form.account
                    onTextChanged: form.account = text
                    inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                    onAccepted: root.confirm()
                }
                FormSeparator {}
                FormTextField {
                    id: secretField
                    objectName: "secretField"
                    placeholderText: qsTr("Base32 secret")
                    text: form.secret
                    onTextChanged: form.secret = text
                    echoMode: TextInput.Password
                    inputMethodHints: Qt.ImhPreferUppercase | Qt.ImhNoPredictiveText | Qt.ImhSensitiveData | Qt.ImhHiddenText
                    font.family: text.length > 0 ? Theme.monospaceFamily : Theme.fontFamily
                    onAccepted: root.confirm()
                }
                FormSeparator {}
                SegmentedPicker {
                    id: algorithmPicker
                    objectName: "algorithmPicker"
                    label: qsTr("Algorithm")
                    options: form.algorithmNames
                    currentIndex: form.algorithm
                    onActivated: (index) => form.algorithm = index
                }
                FormSeparator {}
                FormStepper {
                    id: digitsStepper
                    objectName: "digitsStepper"
                    label: qsTr("Digits: %1").arg(form.digits)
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
                    label: qsTr("Period: %1s").arg(form.period)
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
                    padding: Theme.px(16)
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

    Sheet {
        id: scanSheet
        objectName: "scanSheet"
        title: qsTr("Scan QR code")
        contentSource: "QRScannerPage.qml"
        contentProperties: ({ title: qsTr("Scan QR code") })

        Connections {
            target: scanSheet.contentItemLoaded
            function onCode(text) {
                scanSheet.close()
                form.importScannedText(text)
            }
            function onFailure(message) {
                scanSheet.close()
                form.reportScanFailure(message)
            }
            function onCancelled() { scanSheet.close() }
        }
    }
}
