import QtQuick
import Kestrivane.Authenticator

// The root screen: "Codes" and "Sign in", switched by the tab bar at the foot.
Item {
    id: root
    property TokenStore store
    property BrokerAuthenticationStore broker
    property real fixedTime: 0
    property alias currentTab: tabBar.currentIndex
    readonly property alias codes: codes
    // The "Sign in" page, made the first time its tab is chosen; null until then.
    readonly property Item signIn: signInLoader.item

    // Every URL opened into the app, whatever its scheme, goes to the broker store, which
    // reports its outcome on the "Sign in" tab. The selected tab stays as it is.
    function openUrl(url) {
        if (broker)
            broker.handle(url)
    }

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
        Loader {
            // By file, so that the page's types are loaded when it is first shown rather than
            // before the window's first frame; once made it stays.
            id: signInLoader
            anchors.fill: parent
            visible: tabBar.currentIndex === 1
            active: false
            source: "SignInView.qml"
            onLoaded: item.broker = Qt.binding(() => root.broker)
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
        onCurrentIndexChanged: if (currentIndex === 1) signInLoader.active = true
    }
    Component.onCompleted: if (tabBar.currentIndex === 1) signInLoader.active = true
}
