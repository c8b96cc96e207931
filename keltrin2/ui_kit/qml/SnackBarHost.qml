import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The window's one snack bar: a message along the bottom, bold on one line, for four seconds
// unless it asks for another time; a new one replaces the one showing. It may have its own colour
// and one action button, which runs the action and closes it; with an action too it closes after
// its time.
Popup {
    id: root
    readonly property color usualColor: "#323232"
    property int snackBarId: 0
    property string actionLabel: ""
    property color actionColor: "#FFD740"
    // The action of the snack bar `id` was pressed.
    signal actionTriggered(int id)

    readonly property int usualDuration: 4000
    // How long the snack bar showing stays, in milliseconds.
    readonly property alias duration: timer.interval
    function show(text, backgroundColor, actionLabel, actionColor, id, durationMs) {
        label.text = text
        background.color = backgroundColor && backgroundColor.a > 0 ? backgroundColor : usualColor
        root.actionLabel = actionLabel || ""
        if (actionColor && actionColor.a > 0)
            root.actionColor = actionColor
        root.snackBarId = id || 0
        timer.interval = durationMs > 0 ? durationMs : usualDuration
        timer.restart()
        open()
    }
    // Closes the snack bar `id` when it is the one showing.
    function dismiss(id) {
        if (id === snackBarId && opened)
            close()
    }

    modal: false
    focus: false
    closePolicy: Popup.NoAutoClose
    x: 0
    y: (parent ? parent.height : 0) - height
    width: parent ? parent.width : 400
    padding: 16
    topPadding: 12
    bottomPadding: 12
    background: Rectangle { color: root.usualColor }
    contentItem: RowLayout {
        spacing: 12
        PlainLabel {
            id: label
            objectName: "snackBarText"
            Layout.fillWidth: true
            color: "white"
            font.pixelSize: 16
            font.bold: true
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        Button {
            objectName: "snackBarAction"
            visible: root.actionLabel.length > 0
            flat: true
            text: root.actionLabel
            font.bold: true
            contentItem: Label {
                text: parent.text
                font: parent.font
                color: root.actionColor
                verticalAlignment: Text.AlignVCenter
            }
            onClicked: root.actionTriggered(root.snackBarId)
        }
    }
    Timer { id: timer; interval: root.usualDuration; onTriggered: root.close() }
}
