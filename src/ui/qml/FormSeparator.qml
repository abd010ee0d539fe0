import QtQuick
import Kestrivane.Authenticator

Rectangle {
    x: 16
    width: parent ? parent.width - 16 : 0
    height: 1
    color: Theme.separator
}
