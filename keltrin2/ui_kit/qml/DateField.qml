import QtQuick
import QtQuick.Controls

// The date field (CustomDateSelector): a white outlined button with the date text at the start
// side; pressing it is where the screen opens its date dialog.
Button {
    id: root
    property string dateText
    flat: true
    implicitHeight: 48
    background: Rectangle { color: "white"; border.color: "#9E9E9E"; radius: 4 }
    contentItem: PlainLabel {
        text: root.dateText
        font.pixelSize: 16
        horizontalAlignment: Text.AlignLeft
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
}
