import QtQuick

// The row at the foot of the preview: the torch (none for a camera that faces the user), the
// screen's own button in the middle, the switch (none with a single camera).
Item {
    id: row
    required property var controller
    // The switch gives nothing while this is false, and is drawn faint while `switchDimmed`.
    property bool switchEnabled: !controller.isSwitchingCamera
    property bool switchDimmed: false
    default property alias mainButton: centre.data
    implicitHeight: Math.max(centre.childrenRect.height, 80)

    readonly property real slot: 72

    Item {
        width: row.slot
        height: row.slot
        anchors.left: parent.left
        anchors.leftMargin: 24
        anchors.verticalCenter: parent.verticalCenter
        CameraButton {
            objectName: "torchButton"
            anchors.centerIn: parent
            visible: !row.controller.isFrontCamera
            iconName: row.controller.torchOn ? "flashlight_on" : "flashlight_off"
            label: row.controller.torchOn ? "On" : "Off"
            onClicked: row.controller.toggleFlash()
        }
    }
    Item {
        id: centre
        anchors.centerIn: parent
        width: childrenRect.width
        height: childrenRect.height
    }
    Item {
        width: row.slot
        height: row.slot
        anchors.right: parent.right
        anchors.rightMargin: 24
        anchors.verticalCenter: parent.verticalCenter
        CameraButton {
            objectName: "switchCameraButton"
            anchors.centerIn: parent
            visible: row.controller.cameraCount >= 2
            iconName: "cameraswitch"
            dimmed: row.switchDimmed
            onClicked: if (row.switchEnabled) row.controller.switchCamera()
        }
    }
}
