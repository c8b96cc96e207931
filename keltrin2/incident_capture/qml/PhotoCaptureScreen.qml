import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Keltrin
import "qrc:/guard_tour_feature/widgets"

// One photo for an incident: the shutter closes the page with the picture's file at once.
Page {
    id: page
    objectName: "photoCapturePage"
    background: Rectangle { color: "black" }
    focus: true
    // The keys go to the page (the badge wedge watches the window, not the focus).
    Component.onCompleted: forceActiveFocus()
    // The system's back never closes the page by itself: the camera goes first.
    Keys.onBackPressed: function(event) { event.accepted = true; pageState.backGesture() }

    PhotoCaptureScreenState { id: pageState }
    readonly property alias pageState: pageState

    CameraErrorView {
        anchors.fill: parent
        visible: pageState.hasCameraError
        controller: pageState
    }

    BusyIndicator {
        objectName: "cameraSpinner"
        anchors.centerIn: parent
        Material.accent: "white"
        visible: !pageState.hasCameraError && !(pageState.isCameraReady && pageState.isCameraOpened)
        running: visible
    }

    Item {
        objectName: "cameraControls"
        anchors.fill: parent
        visible: !pageState.hasCameraError && pageState.isCameraReady && pageState.isCameraOpened

        CameraPreviewArea {
            anchors.fill: parent
            controller: pageState
        }
        CameraButton {
            objectName: "closeCameraButton"
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.margins: 16
            iconName: "close"
            onClicked: pageState.close()
        }
        CameraControlsRow {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 32
            controller: pageState
            AbstractButton {
                objectName: "shutterButton"
                width: 80
                height: 80
                onClicked: pageState.capturePhoto()
                background: null
                contentItem: Item {
                    Rectangle {
                        anchors.fill: parent
                        radius: width / 2
                        color: "transparent"
                        border.color: "white"
                        border.width: 4
                    }
                    Rectangle {
                        anchors.centerIn: parent
                        width: 62
                        height: 62
                        radius: width / 2
                        color: parent.parent.pressed ? "#DDDDDD" : "white"
                    }
                }
            }
        }
        // While the picture is taken nothing else can be used.
        Rectangle {
            objectName: "captureOverlay"
            anchors.fill: parent
            visible: pageState.isCapturing
            color: "#4D000000"
            MouseArea { anchors.fill: parent }
            BusyIndicator { anchors.centerIn: parent; Material.accent: "white"; running: parent.visible }
        }
    }
}
