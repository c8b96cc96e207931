import QtQuick
import Keltrin

// The head of every drawer (CustomDrawerHeaderWidget): black, 0.2 × the screen height, the logo
// at its top left.
Rectangle {
    property real screenHeight: 1280
    color: "black"
    implicitHeight: screenHeight * 0.2
    implicitWidth: 300

    Image {
        x: 16
        y: 16
        height: Math.min(parent.height - 32, 96)
        width: height
        source: Theme.assetUrl("assets/ktrlogo.png")
        fillMode: Image.PreserveAspectFit
    }
}
