import QtQuick

// A white box with a grey border on all four sides (boxDecorationFull).
Rectangle {
    color: "white"
    border.color: "#9E9E9E"
    border.width: 1
}
