import QtQuick

// The three status lamps, red above yellow above green, each with a black border and black bars
// between them; a lamp that is off is light grey.
Column {
    id: root
    property real lampWidth: 80
    property real lampHeight: 24
    // Lit lamps, top to bottom.
    property var lamps: [false, false, false]
    readonly property var colours: ["#E53935", "#FDD835", "#43A047"]

    spacing: 0
    Repeater {
        model: 3
        delegate: Column {
            required property int index
            Rectangle {
                objectName: "statusLamp" + index
                width: root.lampWidth
                height: root.lampHeight
                border.color: "black"
                border.width: 2
                color: root.lamps[index] ? root.colours[index] : "#E0E0E0"
                property bool lit: root.lamps[index] === true
            }
            Rectangle {
                visible: index < 2
                width: root.lampWidth
                height: 4
                color: "black"
            }
        }
    }
}
