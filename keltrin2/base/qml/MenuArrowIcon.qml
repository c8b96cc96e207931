import QtQuick

// The drawer button's icon: three bars that turn into an arrow pointing back as `progress` goes
// from 0 to 1 (the frame runs it while a drawer opens and back while it closes). It points
// towards the start of the reading direction.
Item {
    id: root
    property real progress: 0
    property color color: "white"
    property bool mirrored: false

    implicitWidth: 24
    implicitHeight: 24
    transform: Scale { origin.x: root.width / 2; xScale: root.mirrored ? -1 : 1 }

    // Each bar from its start to its end, as a bar and as part of the arrow, on a 24 × 24 grid:
    // the middle one becomes the shaft, the outer ones the head.
    Repeater {
        model: [
            [3, 7, 21, 7, 4, 12, 11.5, 4.5],
            [3, 12, 21, 12, 4, 12, 20, 12],
            [3, 17, 21, 17, 4, 12, 11.5, 19.5]
        ]
        delegate: Rectangle {
            required property var modelData
            readonly property real scale24: root.width / 24
            readonly property real x1: modelData[0] + (modelData[4] - modelData[0]) * root.progress
            readonly property real y1: modelData[1] + (modelData[5] - modelData[1]) * root.progress
            readonly property real x2: modelData[2] + (modelData[6] - modelData[2]) * root.progress
            readonly property real y2: modelData[3] + (modelData[7] - modelData[3]) * root.progress
            readonly property real length: Math.sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1))

            color: root.color
            antialiasing: true
            width: length * scale24
            height: 2 * scale24
            x: ((x1 + x2) / 2) * scale24 - width / 2
            y: ((y1 + y2) / 2) * scale24 - height / 2
            rotation: Math.atan2(y2 - y1, x2 - x1) * 180 / Math.PI
        }
    }
}
