import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Keltrin

// A sort button of a list header (CustomToggleWidget): the arrow of the direction and the label.
// It starts descending; each press flips the direction and reports the new order clause (the
// first press asks for ascending), built from the column's own name only. `highlighted` marks the
// button whose order the list is in; the list's owner sets it from the order it applied.
Button {
    id: root
    property string label
    property string column
    property bool descending: true

    // The list's new order: "ORDER BY " + column + "  DESC" or "  ASC".
    signal sortChanged(string clause)

    flat: true
    text: label
    font.bold: highlighted
    // A plain fill for the list's order and a plain tint for a press: Material's ripple, which Qt
    // Quick's software renderer can leave behind, would mark a button the list is not sorted by.
    background: Rectangle {
        implicitHeight: root.Material.buttonHeight
        color: root.down ? root.Material.rippleColor : (root.highlighted ? Theme.grey : "transparent")
    }
    icon.source: Theme.iconUrl(descending ? "arrow_down" : "arrow_up", "black")
    onClicked: {
        descending = !descending
        sortChanged(KitRules.sortClause(column, descending))
    }
}
