import QtQuick

// A white box with a grey line along its top (boxDecorationLine).
Rectangle {
    color: "white"
    Rectangle { anchors.left: parent.left; anchors.right: parent.right; height: 1; color: "#9E9E9E" }
}
