import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// The tour dialogs' secondary choice (Cancel): Material's flat button, with its ripple and its
// text, drawn inside a thin outline so that it reads as a button beside the filled action.
Button {
    id: button
    property color outlineColor: "#BDBDBD"

    flat: true

    Rectangle {
        objectName: "buttonOutline"
        x: button.leftInset
        y: button.topInset
        width: button.width - button.leftInset - button.rightInset
        height: button.height - button.topInset - button.bottomInset
        // Material's own button corners.
        radius: 2
        color: "transparent"
        border.width: 1
        border.color: button.enabled ? button.outlineColor : "#E0E0E0"
    }
}
