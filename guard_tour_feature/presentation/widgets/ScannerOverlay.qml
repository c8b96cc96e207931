import QtQuick

// The viewfinder over a camera preview: everything but a centred square dimmed, and the square's
// corners marked. The square's side follows the width only, so on a wide, low area it is taller
// than the area and the dimming shows left and right of it only.
Item {
    id: overlay
    property color overlayColor: Qt.rgba(0, 0, 0, 0.54)
    property color cornerColor: "#0D47A1"
    property real strokeWidth: 5
    property real cornerLength: 30
    readonly property real side: width * 0.7
    readonly property real squareLeft: (width - side) / 2
    readonly property real squareTop: (height - side) / 2

    // The dimming: above, below, left and right of the square.
    Rectangle { x: 0; y: 0; width: overlay.width; height: Math.max(0, overlay.squareTop); color: overlay.overlayColor }
    Rectangle {
        x: 0; y: overlay.squareTop + overlay.side
        width: overlay.width; height: Math.max(0, overlay.height - y)
        color: overlay.overlayColor
    }
    Rectangle {
        x: 0; y: Math.max(0, overlay.squareTop)
        width: overlay.squareLeft; height: Math.min(overlay.height, overlay.side)
        color: overlay.overlayColor
    }
    Rectangle {
        x: overlay.squareLeft + overlay.side; y: Math.max(0, overlay.squareTop)
        width: overlay.squareLeft; height: Math.min(overlay.height, overlay.side)
        color: overlay.overlayColor
    }

    // The corner marks, with square ends: each line reaches half the stroke beyond its corner.
    Repeater {
        model: [[0, 0], [1, 0], [0, 1], [1, 1]]
        Item {
            required property var modelData
            readonly property real cornerX: overlay.squareLeft + modelData[0] * overlay.side
            readonly property real cornerY: overlay.squareTop + modelData[1] * overlay.side
            readonly property real half: overlay.strokeWidth / 2
            Rectangle {
                color: overlay.cornerColor
                width: overlay.cornerLength + parent.half
                height: overlay.strokeWidth
                x: modelData[0] === 0 ? parent.cornerX - parent.half : parent.cornerX - overlay.cornerLength
                y: parent.cornerY - parent.half
            }
            Rectangle {
                color: overlay.cornerColor
                width: overlay.strokeWidth
                height: overlay.cornerLength + parent.half
                x: parent.cornerX - parent.half
                y: modelData[1] === 0 ? parent.cornerY - parent.half : parent.cornerY - overlay.cornerLength
            }
        }
    }
}
