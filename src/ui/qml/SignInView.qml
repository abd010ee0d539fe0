import QtQuick
import Kestrivane.Authenticator

// The "Sign in" tab: the navigation page of workspace sign-ins. Its content, the approval
// screen, is not built yet.
Rectangle {
    id: root
    readonly property alias title: bar.title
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
    }
}
