import QtQuick
import Kestrivane.Authenticator

// One of the app's symbols, by its symbol name, tinted with `color`.
SymbolIcon {
    id: root
    property int size: 22

    width: size
    height: size
    color: Theme.text
    Accessible.ignored: true
}
