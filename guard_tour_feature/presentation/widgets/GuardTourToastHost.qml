import QtQuick
import QtQuick.Controls

// The guard-tour package's toast (ToastHelper): white 16-pixel text on red, at the bottom of the
// window, for two seconds; a new message closes the one on screen and shows itself. It never
// takes the keyboard or blocks a tap. `helper` is the package's ToastHelper.
Popup {
    id: root
    objectName: "guardTourToastHost"
    property QtObject helper: null

    function show(message) {
        close()
        label.text = message
        timer.restart()
        open()
    }

    Connections {
        target: root.helper
        function onToastRequested(message) { root.show(message) }
    }

    modal: false
    focus: false
    closePolicy: Popup.NoAutoClose
    parent: Overlay.overlay
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? parent.height - height - 48 : 0
    leftPadding: 24
    rightPadding: 24
    topPadding: 14
    bottomPadding: 14
    enter: null
    exit: null
    background: Rectangle { objectName: "guardTourToastBackground"; color: "#D32F2F"; radius: 24 }
    // A label rather than a plain text: the window made this toast before any language was
    // chosen, and a label takes the faces of the language on screen from the popup, at every
    // change of language.
    contentItem: Label {
        id: label
        objectName: "guardTourToastText"
        textFormat: Text.PlainText
        color: "white"
        font.pixelSize: 16
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        width: Math.min(implicitWidth, (root.parent ? root.parent.width : 400) - 2 * 32 - root.leftPadding - root.rightPadding)
    }
    Timer { id: timer; objectName: "guardTourToastTimer"; interval: 2000; onTriggered: root.close() }
}
