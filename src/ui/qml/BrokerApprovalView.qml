import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Controls.impl
import QtQuick.Layouts
import Kestrivane.Authenticator

// The "Sign in" screen: whether this device is enrolled with the Kestrivane Broker, the broker's
// status line, the button that opens the scanner, the sign-in under review with "Deny" and
// "Approve", a busy indicator and the last error. Everything shown is read from `broker` as it
// is now; the screen keeps no copy of it and never clears the error.
ScrollView {
    id: root
    required property BrokerAuthenticationStore broker
    // True while the scanner sheet is presented.
    property bool showingScanner: false
    // What the sheet hosts to read a code; a QRCodeScannerView unless a test scripts one.
    property Component scannerComponent: Component { QRCodeScannerView {} }
    readonly property alias scannerSheet: sheet

    readonly property bool enrolled: broker.enrolled
    readonly property var challenge: broker.challenge
    readonly property bool hasChallenge: challenge !== undefined && challenge !== null
    readonly property bool hasError: broker.error !== undefined && broker.error !== null
    // The fields of the review, in order: the account is the user id and the workspace its
    // label, as the person signing in knows them, not the broker's internal identifiers.
    readonly property var reviewRows: hasChallenge ? [
        { key: "Company", label: qsTr("Company"), value: challenge.subject.companyId },
        { key: "Account", label: qsTr("Account"), value: challenge.subject.userId },
        { key: "Workspace", label: qsTr("Workspace"), value: challenge.context.workspaceLabel },
        { key: "Client", label: qsTr("Client"), value: challenge.context.clientDevice },
        { key: "Origin", label: qsTr("Origin"), value: challenge.context.origin },
        { key: "Expires", label: qsTr("Expires"), value: BrokerApprovalActions.expiry(challenge.expiresUnix) }
    ] : []

    contentWidth: availableWidth
    clip: true

    // The prominent bordered button: filled with the accent colour, white text.
    component ProminentButton: Button {
        id: prominent
        highlighted: true
        // Qt Quick Controls 6.4 expose the Press action without acting on it: assistive
        // technologies press the button as a click does.
        Accessible.onPressAction: if (enabled) clicked()
        font.pixelSize: Theme.bodySize
        font.weight: Font.DemiBold
        background: Rectangle {
            implicitHeight: Theme.touchTarget
            radius: Theme.px(10)
            color: !prominent.enabled ? Theme.fieldFill : (prominent.down ? Theme.accentPressed : Theme.accent)
            border.width: prominent.visualFocus ? Theme.focusRing : 0
            border.color: Theme.text
        }
        contentItem: IconLabel {
            spacing: Theme.px(8)
            icon: prominent.icon
            text: prominent.text
            font: prominent.font
            color: prominent.enabled ? Theme.accentText : Theme.tertiaryText
        }
    }

    ColumnLayout {
        id: stack
        objectName: "approvalStack"
        x: Theme.margin
        width: root.availableWidth - 2 * Theme.margin
        spacing: Theme.px(12)

        Item { Layout.preferredHeight: Theme.margin - stack.spacing }

        // 1: enrolment header.
        RowLayout {
            objectName: "enrolmentHeader"
            spacing: Theme.px(8)
            Layout.fillWidth: true
            Icon {
                objectName: "enrolmentIcon"
                symbol: root.enrolled ? "checkmark.shield" : "shield.slash"
                size: Theme.iconSize
                color: root.enrolled ? Theme.green : Theme.secondaryText
            }
            Label {
                objectName: "enrolmentText"
                Layout.fillWidth: true
                text: root.enrolled ? qsTr("Broker device enrolled") : qsTr("Broker enrolment required")
                font.pixelSize: Theme.headlineSize
                font.weight: Font.DemiBold
                color: Theme.text
                wrapMode: Text.Wrap
            }
        }

        // 2: status line, as the store has it.
        Label {
            objectName: "statusLine"
            Layout.fillWidth: true
            text: root.broker.status
            textFormat: Text.PlainText
            color: Theme.secondaryText
            font.pixelSize: Theme.bodySize
            wrapMode: Text.Wrap
        }

        // 3: the scanner, for the enrolment code before enrolment and for sign-in codes after.
        ProminentButton {
            id: scanButton
            objectName: "scanButton"
            text: root.enrolled ? qsTr("Scan workspace sign-in QR") : qsTr("Scan device enrolment QR")
            icon.source: "qrc:/Kestrivane/Authenticator/icons/qrcode.viewfinder.svg"
            icon.width: Theme.px(20)
            icon.height: Theme.px(20)
            icon.color: enabled ? Theme.accentText : Theme.tertiaryText
            enabled: !root.broker.busy
            Layout.fillWidth: true
            onClicked: root.showingScanner = true
        }

        // 4: the sign-in under review, field by field.
        Frame {
            id: review
            objectName: "challengeReview"
            visible: root.hasChallenge
            Layout.fillWidth: true
            padding: Theme.px(14)
            Accessible.role: Accessible.Grouping
            Accessible.name: qsTr("Sign-in request")
            background: Rectangle {
                color: Theme.surface
                radius: Theme.radius
                border.color: Theme.separator
            }

            ColumnLayout {
                width: parent.width
                spacing: Theme.px(10)

                Repeater {
                    model: root.reviewRows
                    delegate: RowLayout {
                        required property var modelData
                        objectName: "review-" + modelData.key
                        Layout.fillWidth: true
                        spacing: Theme.px(14)
                        Label {
                            objectName: "label"
                            text: modelData.label
                            color: Theme.secondaryText
                            font.pixelSize: Theme.subheadlineSize
                            Layout.preferredWidth: Theme.px(82)
                            Layout.alignment: Qt.AlignTop
                        }
                        Label {
                            objectName: "value"
                            text: modelData.value
                            textFormat: Text.PlainText
                            color: Theme.text
                            font.pixelSize: Theme.subheadlineSize
                            wrapMode: Text.WrapAnywhere
                            Layout.fillWidth: true
                        }
                    }
                }

                TextEdit {
                    // The display digest, alone on its line, for comparison with the one the
                    // signing-in device shows: selectable, never editable.
                    id: digest
                    objectName: "displayDigest"
                    Layout.fillWidth: true
                    text: root.hasChallenge ? root.challenge.displayDigest : ""
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    selectByKeyboard: true
                    activeFocusOnPress: true
                    wrapMode: TextEdit.WrapAnywhere
                    color: Theme.text
                    selectionColor: Theme.accent
                    selectedTextColor: Theme.accentText
                    font.family: Theme.monospaceFamily
                    font.pixelSize: Theme.captionSize
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }

        // 5: the decision.
        RowLayout {
            objectName: "decisionButtons"
            visible: root.hasChallenge
            Layout.fillWidth: true
            Button {
                // The destructive role in the default style: red text, no fill.
                id: denyButton
                objectName: "denyButton"
                text: qsTr("Deny")
                flat: true
                enabled: !root.broker.busy
                palette.windowText: Theme.red
                palette.buttonText: Theme.red
                palette.highlight: Theme.red
                palette.mid: Theme.fieldFill
                font.pixelSize: Theme.bodySize
                font.weight: Font.DemiBold
                leftPadding: Theme.px(14)
                rightPadding: Theme.px(14)
                Accessible.onPressAction: if (enabled) clicked()
                Layout.alignment: Qt.AlignVCenter
                onClicked: root.broker.decide(false)
            }
            Item { Layout.fillWidth: true }
            ProminentButton {
                id: approveButton
                objectName: "approveButton"
                text: qsTr("Approve")
                enabled: !root.broker.busy
                icon.color: Theme.accentText
                leftPadding: Theme.px(22)
                rightPadding: Theme.px(22)
                Layout.alignment: Qt.AlignVCenter
                onClicked: root.broker.decide(true)
            }
        }

        // 6: while a broker request runs.
        BusyIndicator {
            objectName: "busyIndicator"
            palette.dark: Theme.secondaryText
            visible: root.broker.busy
            running: root.broker.busy
            Layout.preferredWidth: Theme.px(32)
            Layout.preferredHeight: Theme.px(32)
            Accessible.name: qsTr("Contacting Kestrivane Broker")
        }

        // 7: the last error, as the store has it.
        Label {
            objectName: "errorLine"
            visible: root.hasError
            Layout.fillWidth: true
            text: root.hasError ? root.broker.error : ""
            textFormat: Text.PlainText
            color: Theme.red
            font.pixelSize: Theme.bodySize
            wrapMode: Text.Wrap
            Accessible.name: qsTr("Error: %1").arg(text)
        }

        Item { Layout.preferredHeight: Theme.margin - stack.spacing }
    }

    ScannerSheet {
        id: sheet
        scannerComponent: root.scannerComponent
        showing: root.showingScanner
        // The scanner reports at most once; the sheet closes before the outcome is acted on.
        onCode: (text) => {
            root.showingScanner = false
            BrokerApprovalActions.scanned(root.broker, text)
        }
        onFailure: (message) => {
            root.showingScanner = false
            BrokerApprovalActions.scannerFailed(root.broker, message)
        }
        // "Cancel" or Escape: only the sheet closes.
        onDismissed: root.showingScanner = false
    }
}
