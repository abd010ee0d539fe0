import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Dialogs
import QtMultimedia
import Kestrivane.Authenticator

// The QR code scanner: the camera's live picture, filling the element and cropped rather than
// letterboxed, over black; below it the desktop's other sources of a code, "Scan screen" and
// "Open image…", and pictures dropped on it or pasted into it. It emits at most one of code()
// and failure(), once: the text of the first QR code read, or why the camera cannot be used
// (when the desktop sources are off, or with them on only as a line in the camera's place).
Item {
    id: root

    signal code(string text)
    signal failure(string message)

    // The screen and image sources; off, the camera is the only one.
    property bool desktopSources: true
    readonly property alias completed: scanner.completed
    readonly property alias sourceNote: scanner.sourceNote
    readonly property alias cameraMessage: scanner.cameraMessage

    focus: true
    Accessible.role: Accessible.Pane
    Accessible.name: qsTr("QR code scanner")

    CameraScanner {
        id: scanner
        previewSink: video.videoSink
        desktopSources: root.desktopSources
        onCode: (text) => root.code(text)
        onFailure: (message) => root.failure(message)
    }

    Rectangle {
        id: cameraArea
        objectName: "cameraArea"
        anchors.fill: parent
        color: scanner.blackBackground ? "black" : "transparent"

        VideoOutput {
            id: video
            objectName: "preview"
            anchors.fill: parent
            fillMode: VideoOutput.PreserveAspectCrop
            visible: scanner.hasPreview
        }

        Text {
            objectName: "cameraMessage"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            Accessible.ignored: !visible
            anchors.centerIn: parent
            anchors.verticalCenterOffset: sources.visible ? -sources.height / 2 : 0
            width: Math.min(parent.width - Theme.px(48), Theme.px(420))
            visible: text !== ""
            text: scanner.cameraMessage
            color: "white"
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodySize
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
    }

    DropArea {
        id: drop
        anchors.fill: parent
        enabled: root.desktopSources && !scanner.completed
        onDropped: (event) => {
            // Local files, or picture data: never a download.
            let data = null
            for (const format of ["image/png", "image/jpeg", "image/bmp", "image/gif", "image/webp"]) {
                if (event.formats.indexOf(format) >= 0) {
                    data = event.getDataAsArrayBuffer(format)
                    break
                }
            }
            scanner.scanDrop(event.urls, data ? data : new ArrayBuffer(0))
            event.accept(Qt.CopyAction)
        }
    }
    Rectangle {
        anchors.fill: parent
        visible: drop.containsDrag
        color: "#33FFFFFF"
        border.color: "white"
        border.width: Theme.px(2)
    }

    Shortcut {
        sequences: [StandardKey.Paste]
        enabled: root.desktopSources && !scanner.completed
        onActivated: scanner.scanClipboard()
    }

    Rectangle {
        id: sources
        objectName: "desktopSources"
        visible: root.desktopSources
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: column.implicitHeight + Theme.px(24)
        color: "#CC101216"

        Column {
            id: column
            anchors.centerIn: parent
            width: parent.width - Theme.px(32)
            spacing: Theme.px(8)

            Text {
                objectName: "sourceNote"
                width: parent.width
                visible: text !== ""
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                Accessible.ignored: !visible
                text: scanner.sourceNote
                color: "#FFD479"
                font.family: Theme.fontFamily
                font.pixelSize: Theme.subheadlineSize
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: Theme.px(12)
                BorderedButton {
                    objectName: "scanScreenButton"
                    text: qsTr("Scan screen")
                    enabled: !scanner.completed && !scanner.capturingScreen && !scanner.reading
                    onClicked: scanner.scanScreen()
                }
                BorderedButton {
                    objectName: "openImageButton"
                    text: qsTr("Open image…")
                    enabled: !scanner.completed && !scanner.reading
                    onClicked: imageDialog.open()
                }
                BusyIndicator {
                    height: parent.height
                    width: height
                    visible: running
                    running: scanner.capturingScreen || scanner.reading
                    Accessible.ignored: !running
                    Accessible.name: qsTr("Looking for a QR code")
                }
            }
            Text {
                width: parent.width
                text: qsTr("You can also drop or paste a picture of the code here.")
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                color: "#B8BEC8"
                font.family: Theme.fontFamily
                font.pixelSize: Theme.captionSize
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
        }
    }

    FileDialog {
        id: imageDialog
        objectName: "imageDialog"
        title: qsTr("Open an image of a QR code")
        currentFolder: scanner.picturesFolder
        nameFilters: [qsTr("Images (*.png *.jpg *.jpeg *.bmp *.gif *.webp *.ppm *.pgm)")]
        onAccepted: scanner.scanFile(selectedFile)
    }
}
