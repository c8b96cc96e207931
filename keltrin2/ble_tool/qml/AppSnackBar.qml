import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import "qrc:/keltrin/ui_kit"

// The tool's snack bar: floating over the screen's foot, in the error container's colours for an
// error and the inverse surface's otherwise; a new message replaces the one showing.
Popup {
    id: root
    objectName: "bleSnackBar"
    property bool isError: false
    property alias text: label.text

    function show(message, error, durationMs) {
        label.text = message
        root.isError = error
        timer.interval = durationMs
        timer.restart()
        open()
    }

    modal: false
    focus: false
    closePolicy: Popup.NoAutoClose
    x: 12
    y: (parent ? parent.height : 0) - height - 80
    width: (parent ? parent.width : 400) - 24
    padding: 14
    background: Rectangle {
        radius: 6
        color: root.isError ? BleTheme.errorContainer : BleTheme.inverseSurface
    }
    contentItem: PlainLabel {
        id: label
        objectName: "bleSnackBarText"
        color: root.isError ? BleTheme.textOnErrorContainer : BleTheme.inverseTextOnSurface
        font.pixelSize: 14
        wrapMode: Text.Wrap
        maximumLineCount: 3
        elide: Text.ElideRight
    }
    Timer { id: timer; onTriggered: root.close() }
}
