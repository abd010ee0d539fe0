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
    readonly property alias tabBar: tabBar
    // The "Sign in" page, made the first time its tab is chosen; null until then.
    readonly property Item signIn: signInLoader.item
    // The least width at which nothing on the screens is cut.
    readonly property real minimumWidth: Math.ceil(Math.max(codes.minimumWidth, tabBar.implicitWidth))

    // Every URL opened into the app, whatever its scheme, goes to the broker store, which
    // reports its outcome on the "Sign in" tab. The selected tab stays as it is.
    function openUrl(url) {
        if (broker)
            broker.handle(url)
    }
    // Return and Enter click a focused button, and a held key clicks it once, on every screen.
    ButtonKeys {}

    Item {
        id: pages
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: tabBarBackground.top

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

    // The bar's strip spans the window; its tabs are as wide as the content above them.
    Rectangle {
        id: tabBarBackground
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: tabBar.height
        color: Theme.surface
        Rectangle {
            width: parent.width
            height: 1
            color: Theme.separator
        }

        BottomTabBar {
            id: tabBar
            objectName: "tabBar"
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(parent.width, Theme.maxContentWidth)
            onCurrentIndexChanged: if (currentIndex === 1) signInLoader.active = true

            TabBarButton {
                objectName: "tab-Codes"
                text: qsTr("Codes")
                symbol: "key.horizontal"
            }
            TabBarButton {
                objectName: "tab-Sign in"
                text: qsTr("Sign in")
                symbol: "qrcode.viewfinder"
            }
        }
    }
    Component.onCompleted: if (tabBar.currentIndex === 1) signInLoader.active = true
}
