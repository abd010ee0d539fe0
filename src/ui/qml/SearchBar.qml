import QtQuick
import QtQuick.Templates as T
import Kestrivane.Authenticator

// The search field above the codes list. Escape clears it and hides it; Down moves into the list.
Item {
    id: root
    property alias text: field.text
    readonly property alias field: field
    signal dismissed()
    signal moveIntoList()

    function show() {
        visible = true
        field.forceActiveFocus(Qt.ShortcutFocusReason)
        field.selectAll()
    }
    function dismiss() {
        field.text = ""
        visible = false
        dismissed()
    }

    visible: false
    implicitHeight: visible ? Theme.px(40) + Theme.space8 : 0

    Rectangle {
        anchors.fill: parent
        anchors.leftMargin: Theme.margin - Theme.px(4)
        anchors.rightMargin: Theme.margin - Theme.px(4)
        anchors.bottomMargin: Theme.space8
        radius: Theme.smallRadius
        color: Theme.fieldFill
        border.width: field.activeFocus ? Theme.focusRing : 0
        border.color: Theme.accent

        Icon {
            id: glass
            anchors.left: parent.left
            anchors.leftMargin: Theme.px(10)
            anchors.verticalCenter: parent.verticalCenter
            symbol: "magnifyingglass"
            size: Theme.px(18)
            color: Theme.secondaryText
        }

        T.TextField {
            id: field
            objectName: "searchField"
            anchors.left: glass.right
            anchors.leftMargin: Theme.px(6)
            anchors.right: parent.right
            anchors.rightMargin: Theme.px(10)
            anchors.verticalCenter: parent.verticalCenter
            height: parent.height
            verticalAlignment: TextInput.AlignVCenter
            color: Theme.text
            selectionColor: Theme.accent
            selectedTextColor: Theme.accentText
            selectByMouse: true
            font.pixelSize: Theme.bodySize
            placeholderText: qsTr("Search issuers and accounts")
            inputMethodHints: Qt.ImhNoPredictiveText
            Accessible.role: Accessible.EditableText
            Accessible.name: qsTr("Search")
            Accessible.description: placeholderText
            Keys.onEscapePressed: root.dismiss()
            Keys.onDownPressed: root.moveIntoList()
            Text {
                width: parent.width
                height: parent.height
                verticalAlignment: Text.AlignVCenter
                text: field.placeholderText
                color: Theme.tertiaryText
                font.pixelSize: Theme.bodySize
                elide: Text.ElideRight
                visible: field.length === 0 && !field.preeditText
                Accessible.ignored: true
            }
            background: null
        }
    }
}
