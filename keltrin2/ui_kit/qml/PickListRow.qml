import QtQuick
import QtQuick.Controls
import Keltrin

// A row of the door, zone, muster-site and mode lists: blue with white text when selected, else
// grey (even rows) and white (odd rows).
ItemDelegate {
    id: root
    property int index: 0
    property bool selected: false
    property string label

    width: parent ? parent.width : implicitWidth
    background: Rectangle { color: KitRules.pickRowColor(root.index, root.selected) }
    // The whole label, on a second line where it is too long for one (a mode's name in German,
    // a long door name), at the row's start in the screen's direction whatever its script.
    contentItem: PlainLabel {
        text: KitRules.inLayoutDirection(root.label, LayoutMirroring.enabled)
        color: root.selected ? "white" : "black"
        font.pixelSize: 16
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignLeft
        verticalAlignment: Text.AlignVCenter
    }
}
