import QtQuick
import QtQuick.Controls.impl
import Kestrivane.Authenticator

// One of the app's symbols, by its symbol name, tinted with `color`.
IconImage {
    id: root
    property string symbol
    property int size: 22

    source: symbol.length > 0 ? Theme.icon(symbol) : ""
    sourceSize: Qt.size(size, size)
    width: size
    height: size
    color: Theme.text
    Accessible.ignored: true
}
