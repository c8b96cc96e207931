import QtQuick
import QtQuick.Controls

// The window's one snack bar: a message along the bottom for four seconds; a new one replaces
// the one showing.
Popup {
    id: root
    function show(text) {
        label.text = text
        timer.restart()
        open()
    }

    modal: false
    focus: false
    closePolicy: Popup.NoAutoClose
    x: 0
    y: (parent ? parent.height : 0) - height
    width: parent ? parent.width : 400
    padding: 16
    background: Rectangle { color: "#323232" }
    contentItem: PlainLabel {
        id: label
        objectName: "snackBarText"
        color: "white"
        font.pixelSize: 15
        wrapMode: Text.Wrap
    }
    Timer { id: timer; interval: 4000; onTriggered: root.close() }
}
