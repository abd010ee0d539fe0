import QtQuick
import Kestrivane.Authenticator

// The root screen: "Codes" and "Sign in", switched by the tab bar at the foot.
Item {
    id: root
    property TokenStore store
    property real fixedTime: 0
    property alias currentTab: tabBar.currentIndex
    readonly property alias codes: codes
    readonly property alias signIn: signIn

    Item {
        id: pages
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: tabBar.top

        CodesView {
            id: codes
            anchors.fill: parent
            visible: tabBar.currentIndex === 0
            store: root.store
            fixedTime: root.fixedTime
        }
        SignInView {
            id: signIn
            anchors.fill: parent
            visible: tabBar.currentIndex === 1
        }
    }

    BottomTabBar {
        id: tabBar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        tabs: [
            { label: "Codes", icon: "key.horizontal" },
            { label: "Sign in", icon: "qrcode.viewfinder" }
        ]
    }
}
