import QtQuick

// A scanner for the sheet's tests: it reports nothing by itself; a test makes it report a code
// or a failure by emitting the signal, as the camera scanner does once it has read a code.
Rectangle {
    color: "black"
    signal code(string text)
    signal failure(string message)
}
