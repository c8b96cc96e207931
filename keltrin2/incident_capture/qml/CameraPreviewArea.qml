import QtQuick
import Keltrin

// The open camera's picture over the whole area, cut at the edges to cover it; a tap anywhere
// focuses there and draws the focus ring, which takes no taps itself.
Item {
    id: area
    required property var controller
    clip: true

    // The frames' box, before it is scaled to cover the area.
    readonly property size box: {
        area.controller.previewSize
        return area.controller.previewBox(area.width, area.height)
    }
    readonly property real cover: Math.max(area.width / Math.max(1, box.width), area.height / Math.max(1, box.height))

    CameraPreview {
        id: preview
        objectName: "cameraPreview"
        width: area.box.width * area.cover
        height: area.box.height * area.cover
        anchors.centerIn: parent
        Component.onCompleted: area.controller.previewSink = videoSink
    }

    MouseArea {
        objectName: "cameraFocusArea"
        anchors.fill: parent
        onClicked: function(mouse) { area.controller.handleTapToFocus(mouse.x, mouse.y, area.width, area.height) }
    }

    Rectangle {
        id: ring
        objectName: "cameraFocusRing"
        visible: area.controller.hasFocusPoint
        width: 72
        height: 72
        radius: 36
        x: area.controller.focusPoint.x - width / 2
        y: area.controller.focusPoint.y - height / 2
        color: "transparent"
        border.color: "white"
        border.width: 2
        // Each new point: the ring shrinks into place.
        NumberAnimation on scale { id: settle; from: 1.4; to: 1; duration: 180; easing.type: Easing.OutCubic; running: false }
        readonly property point at: area.controller.focusPoint
        onAtChanged: if (visible) settle.restart()
        onVisibleChanged: if (visible) settle.restart()
    }
}
