import QtQuick
import QtQuick.Controls
import Keltrin

// A sort button of a list header (CustomToggleWidget): the arrow of the direction and the label.
// It starts descending; each press flips the direction and reports the new order clause (the
// first press asks for ascending), built from the column's own name only.
Button {
    id: root
    property string label
    property string column
    property bool descending: true

    // The list's new order: "ORDER BY " + column + "  DESC" or "  ASC".
    signal sortChanged(string clause)

    flat: true
    text: label
    icon.source: Theme.iconUrl(descending ? "arrow_down" : "arrow_up", "black")
    onClicked: {
        descending = !descending
        sortChanged(KitRules.sortClause(column, descending))
    }
}
