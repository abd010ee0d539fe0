import QtQuick
import Kestrivane.Authenticator

Rectangle {
    x: Theme.px(16)
    width: parent ? parent.width - Theme.px(16) : 0
    implicitWidth: 0
    height: 1
    color: Theme.separator
}
