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
    contentItem: PlainLabel {
        text: root.label
        color: root.selected ? "white" : "black"
        font.pixelSize: 16
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
    }
}
