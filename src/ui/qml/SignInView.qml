import QtQuick
import Kestrivane.Authenticator

// The "Sign in" tab: the navigation page of workspace sign-ins, holding the approval screen.
Rectangle {
    id: root
    property BrokerAuthenticationStore broker
    readonly property alias title: bar.title
    readonly property alias approval: approvalLoader.item
    color: Theme.background

    NavigationBar {
        id: bar
        anchors.top: parent.top
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(parent.width, Theme.maxContentWidth)
        title: qsTr("Workspace sign-in")
    }

    Item {
        id: page
        objectName: "signInContent"
        anchors.top: bar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom

        Loader {
            id: approvalLoader
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(parent.width, Theme.maxContentWidth)
            active: root.broker !== null
            sourceComponent: BrokerApprovalView {
                broker: root.broker
            }
        }
    }
}
