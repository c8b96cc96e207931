import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Keltrin

// The window's one snack bar: a message along the bottom, bold on one line, for four seconds
// unless it asks for another time; a new one replaces the one showing. It may have its own colour
// and one action button, which runs the action and closes it; with an action too it closes after
// its time. On a narrow screen it runs along the whole bottom; on a wider one it stands in the
// bottom's leading corner, 344 to 672 wide, as Material keeps snack bars on large screens, taking
// the room beside the page's actions there (a landscape group's Deny / Cancel / Submit) when it is
// wide enough. It stands clear of what the operator must go on
// pressing (KitRules.keepClearRects): where it would still cover the page's actions (the options
// bar, actions along the whole bottom) it stands above them, as a snack bar stands above a bottom
// bar, and it keeps off a field being typed in with its card.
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
        keptClear = KitRules.keepClearRects(parent)
        open()
    }
    // What it keeps clear of, in the parent's coordinates, as it was when it was asked for.
    property var keptClear: []
    // Closes the snack bar `id` when it is the one showing.
    function dismiss(id) {
        if (id === snackBarId && opened)
            close()
    }

    modal: false
    focus: false
    closePolicy: Popup.NoAutoClose
    readonly property real areaWidth: parent ? parent.width : 400
    readonly property bool card: areaWidth > 720
    // Apart from the page's actions beside it by this much.
    readonly property real gap: 8
    x: card && Tr.rightToLeft ? areaWidth - width : 0
    y: !parent ? 0 : KitRules.noticeY(parent.height - height, x, width, height, parent.height, 0, keptClear)
    // The room beside the actions along the bottom, where it fits there.
    readonly property real room: !card || !parent ? 0
        : KitRules.leadingRoom(areaWidth, parent.height - 48, parent.height, Tr.rightToLeft, keptClear) - gap
    width: !card ? areaWidth
           : room >= 344 ? Math.min(room, 672)
           : Math.min(Math.max(implicitContentWidth + leftPadding + rightPadding, 344), 672)
    // One line: 48 high, the action's button (itself 48 with its insets) filling it.
    implicitHeight: Math.max(48, implicitContentHeight + topPadding + bottomPadding)
    leftPadding: 16
    rightPadding: actionLabel.length > 0 ? 8 : 16
    topPadding: 0
    bottomPadding: 0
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
            id: actionButton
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
            // Its time ran out while the operator was pressing it: it goes once the press has ended,
            // after the click it made.
            onPressedChanged: if (!pressed && !timer.running) Qt.callLater(root.closeWhenDue)
        }
    }
    // A press on the action that began while it showed is never cut off by its time running out:
    // the bar would go from under the finger, and the release that makes the click would find
    // nothing there.
    Timer { id: timer; interval: root.usualDuration; onTriggered: if (!actionButton.pressed) root.close() }
    function closeWhenDue() {
        if (!timer.running && !actionButton.pressed)
            close()
    }
}
