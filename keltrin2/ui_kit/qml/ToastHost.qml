import QtQuick
import QtQuick.Controls
import Keltrin

// The window's one toast (ToastHelper): white 16-point text, centred, on a box of 87 % black with
// corners of 8, spaced 20 to the sides and 12 above and below, kept 50 from the window's edges;
// for two seconds, and a new toast replaces the one showing. The long toast stands at the bottom
// instead, in 14-point text, for five seconds. It never takes the keyboard or blocks a tap, and it
// never covers what the operator is answering: the open dialog (its question, its field, its
// buttons), or else the field being typed in with the card it stands on (a PIN and its Submit) and
// the page's actions (KitRules.keepClearRects). Over such a box it stands just below it, or above
// it where there is no room below.
Popup {
    id: root
    // The long toast is showing.
    property bool longForm: false
    // How long the toast showing stays, in milliseconds.
    readonly property int duration: longForm ? 5000 : 2000

    function show(text) { present(text, false) }
    function showLong(text) { present(text, true) }
    function present(text, asLong) {
        longForm = asLong
        label.text = text
        keptClear = KitRules.keepClearRects(parent)
        timer.restart()
        open()
    }
    // What was being answered when the toast was asked for, in the parent's coordinates.
    property var keptClear: []

    readonly property real edge: 50
    modal: false
    focus: false
    // A tap on the toast reaches what lies under it (it can stand over a PIN pad's keys): the
    // window's overlay keeps to a popup every press inside its box, so the box holds no point.
    Component.onCompleted: contentItem.parent.containmentMask = noPoint
    QtObject {
        id: noPoint
        function contains(point: point): bool { return false }
    }
    closePolicy: Popup.NoAutoClose
    x: parent ? (parent.width - width) / 2 : 0
    // Placed from its own size, not from the box the overlay gives it: the overlay moves and sizes
    // the box again once y is set, which set y again, over and over.
    y: !parent ? 0 : KitRules.noticeY(longForm ? parent.height - implicitHeight - edge : (parent.height - implicitHeight) / 2,
                                      (parent.width - implicitWidth) / 2, implicitWidth, implicitHeight, parent.height,
                                      edge, keptClear)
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
        font.pixelSize: root.longForm ? 14 : 16
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        width: Math.min(implicitWidth, (root.parent ? root.parent.width : 400) - 2 * root.edge - 40)
    }
    Timer { id: timer; interval: root.duration; onTriggered: root.close() }
}
