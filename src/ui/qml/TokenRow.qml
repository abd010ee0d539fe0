import QtQuick
import Kestrivane.Authenticator

// One token of the list: issuer and account with the countdown or "Next" on the first line,
// the code and its copy button on the second.
Item {
    id: root
    property string issuer
    property string account
    property bool counterBased: false
    property string displayCode
    property bool codeFailed: false
    property int secondsRemaining: 0
    property bool urgent: false
    property bool copied: false

    signal copyRequested()
    signal nextRequested()
    signal deleteRequested()
    // The Menu key or Shift+F10 on one of the row's buttons, which the menu opens under.
    signal menuRequested(Item item)
    // Up or Down on one of the row's buttons: the focus goes to the row above or below.
    signal moveRequested(int step)
    // Whether the issuer or the account is cut by the row's width: the tooltip shows both whole.
    readonly property bool namesCut: issuerText.truncated || accountText.truncated
    readonly property alias accountText: accountText
    readonly property alias namesToolTip: namesToolTip

    function menuKey(event, item) {
        if (event.key === Qt.Key_Menu || (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier))) {
            event.accepted = true
            root.menuRequested(item)
        }
    }

    readonly property alias copyButton: copyButton
    // The "Next" button of a counter-based token, else null.
    readonly property Item nextButton: nextLoader.item
    readonly property alias countdown: countdown
    readonly property alias codeText: codeText
    readonly property alias issuerText: issuerText

    implicitHeight: lines.implicitHeight + 2 * Theme.space8 + Theme.space12
    implicitWidth: Theme.margin + codeText.implicitWidth + Theme.space12 + copyButton.implicitWidth + Theme.margin - Theme.space6

    Column {
        id: lines
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: Theme.margin
        anchors.rightMargin: Theme.margin - Theme.space6
        anchors.verticalCenter: parent.verticalCenter
        spacing: Theme.space8

        Item {
            id: line1
            width: parent.width
            height: labels.implicitHeight

            Column {
                id: labels
                anchors.left: parent.left
                anchors.right: trailing.left
                anchors.rightMargin: Theme.space12
                spacing: Theme.space2

                Text {
                    id: issuerText
                    objectName: "issuer"
                    width: parent.width
                    text: root.issuer
                    // Names in right-to-left scripts line up with the others at the start of
                    // the row, as the rest of the layout does.
                    horizontalAlignment: Text.AlignLeft
                    elide: Text.ElideRight
                    color: Theme.text
                    font.pixelSize: Theme.headlineSize
                    font.weight: Font.DemiBold
                }
                Text {
                    id: accountText
                    objectName: "account"
                    width: parent.width
                    text: root.account
                    horizontalAlignment: Text.AlignLeft
                    elide: Text.ElideRight
                    color: Theme.secondaryText
                    font.pixelSize: Theme.subheadlineSize
                }
            }

            Item {
                id: trailing
                anchors.right: parent.right
                anchors.rightMargin: Theme.space6
                width: root.counterBased ? nextLoader.width : countdown.width
                height: parent.height

                Text {
                    id: countdown
                    objectName: "countdown"
                    visible: !root.counterBased
                    anchors.right: parent.right
                    anchors.baseline: parent.top
                    anchors.baselineOffset: issuerText.baselineOffset
                    //: The seconds left in the code's period, as in "17s".
                    text: qsTr("%1s").arg(root.secondsRemaining)
                    color: root.urgent ? Theme.red : Theme.secondaryText
                    font.pixelSize: Theme.footnoteSize
                    font.weight: root.urgent ? Font.DemiBold : Font.Normal
                    font.family: Theme.monospaceFamily
                    Accessible.ignored: !visible
                    Accessible.name: root.secondsRemaining === 1 ? qsTr("1 second left")
                                                                  : qsTr("%1 seconds left").arg(root.secondsRemaining)
                }

                // Made for counter-based tokens only.
                Loader {
                    id: nextLoader
                    active: root.counterBased
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.topMargin: -Theme.space4
                    sourceComponent: Component {
                        BorderedButton {
                            objectName: "nextButton"
                            height: Theme.compactButtonHeight
                            text: qsTr("Next")
                            onClicked: root.nextRequested()
                            Keys.onDeletePressed: root.deleteRequested()
                            Keys.onPressed: (event) => root.menuKey(event, this)
                            Keys.onUpPressed: root.moveRequested(-1)
                            Keys.onDownPressed: root.moveRequested(1)
                        }
                    }
                }
            }
        }

        Item {
            id: line2
            width: parent.width
            height: Math.max(codeText.implicitHeight, copyButton.implicitHeight)

            // A read-only TextInput: selectable like an editor, at a fraction of its cost per row.
            TextInput {
                id: codeText
                objectName: "code"
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                text: root.displayCode
                readOnly: true
                selectByMouse: false
                persistentSelection: false
                activeFocusOnTab: false
                color: root.codeFailed ? Theme.tertiaryText : Theme.text
                selectionColor: Theme.accentSoft
                selectedTextColor: Theme.text
                font.family: Theme.monospaceFamily
                font.pixelSize: Theme.codeSize
                font.weight: Font.DemiBold
                font.letterSpacing: Theme.space1
                Accessible.role: Accessible.StaticText
                Accessible.name: root.displayCode

                // Copying the selection copies the code as the copy button does: the digits
                // without the grouping space, as a secret.
                Keys.onShortcutOverride: (event) => event.accepted = event.matches(StandardKey.Copy)
                Keys.onPressed: (event) => {
                    if (event.matches(StandardKey.Copy)) {
                        event.accepted = true
                        root.copyRequested()
                    }
                }

                // A double click selects the code for copying by hand; a plain drag stays
                // free for the row's swipe.
                TapHandler {
                    onDoubleTapped: {
                        codeText.forceActiveFocus()
                        codeText.selectAll()
                    }
                }
                onActiveFocusChanged: if (!activeFocus) deselect()
            }

            IconButton {
                id: copyButton
                objectName: "copyButton"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                iconName: root.copied ? "checkmark.circle.fill" : "doc.on.doc"
                tint: root.copied ? Theme.green : Theme.accent
                text: root.copied ? qsTr("Copied") : qsTr("Copy code")
                shortcut: qsTr("Ctrl+C")
                onClicked: root.copyRequested()
                Keys.onDeletePressed: root.deleteRequested()
                Keys.onPressed: (event) => root.menuKey(event, copyButton)
                Keys.onUpPressed: root.moveRequested(-1)
                Keys.onDownPressed: root.moveRequested(1)
            }
        }
    }

    // The names in full when the row cuts them, over the names while the pointer rests there.
    HoverHandler {
        id: namesHover
        target: null
        enabled: root.namesCut
    }
    ThemedToolTip {
        id: namesToolTip
        objectName: "namesToolTip"
        parent: labels
        x: 0
        text: root.issuer + "\n" + root.account
        visible: root.namesCut && namesHover.hovered && namesHover.point.position.y < lines.y + line1.height + Theme.space4
    }
}
