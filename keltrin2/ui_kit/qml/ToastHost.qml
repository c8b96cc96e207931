import QtQuick
import QtQuick.Controls

// The window's one toast (ToastHelper): white 16-point text, centred, on a box of 87 % black with
// corners of 8, spaced 20 to the sides and 12 above and below, kept 50 from the window's edges;
// for two seconds, and a new toast replaces the one showing. It never takes the keyboard or
// blocks a tap.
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
    leftPadding: 20
    rightPadding: 20
    topPadding: 12
    bottomPadding: 12
    enter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 250 } }
    exit: Transition { NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 250 } }
    background: Rectangle { color: "#DE000000"; radius: 8 }
    contentItem: PlainLabel {
        id: label
        objectName: "toastText"
        color: "white"
        font.pixelSize: 16
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        width: Math.min(implicitWidth, (root.parent ? root.parent.width : 400) - 2 * 50 - 40)
    }
    Timer { id: timer; interval: 2000; onTriggered: root.close() }
}
