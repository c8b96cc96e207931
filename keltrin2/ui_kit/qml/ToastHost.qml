import QtQuick
import QtQuick.Controls

// The window's one toast: white text on a dark rounded box in the middle, for two seconds; a new
// toast replaces the one showing. It never takes the keyboard or blocks a tap.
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
    anchors.centerIn: Overlay.overlay
    padding: 14
    enter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 250 } }
    exit: Transition { NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 250 } }
    background: Rectangle { color: "#DE000000"; radius: 20 }
    contentItem: PlainLabel {
        id: label
        objectName: "toastText"
        color: "white"
        font.pixelSize: 16
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        width: Math.min(implicitWidth, (root.parent ? root.parent.width : 400) - 64)
    }
    Timer { id: timer; interval: 2000; onTriggered: root.close() }
}
