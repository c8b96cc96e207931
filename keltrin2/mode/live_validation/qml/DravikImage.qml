import QtQuick

// One part of the holder's combined picture, laid out as 320 by 160 and scaled to fit: the right
// 120 (aligned to the bottom right) with `photoSide`, otherwise the left 200 (top left).
Item {
    id: root
    property url source
    property bool photoSide: false
    readonly property real partWidth: photoSide ? 120 : 200

    implicitWidth: partWidth
    implicitHeight: 160
    clip: true
    readonly property real scaleFactor: Math.min(width / partWidth, height / 160)

    Image {
        width: 320 * root.scaleFactor
        height: 160 * root.scaleFactor
        x: root.photoSide ? root.width - width : 0
        y: root.photoSide ? root.height - height : 0
        source: root.source
        fillMode: Image.PreserveAspectFit
    }
}
