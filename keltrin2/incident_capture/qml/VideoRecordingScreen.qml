import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Keltrin
import "qrc:/guard_tour_feature/widgets"

// One video with sound for an incident: the record button starts it and stops it, the page
// closes with the video's file; a recording ends by itself at its longest.
Page {
    id: page
    objectName: "videoRecordingPage"
    background: Rectangle { color: "black" }
    focus: true
    // The keys go to the page (the badge wedge watches the window, not the focus).
    Component.onCompleted: forceActiveFocus()
    // The system's back never closes the page by itself, and does nothing while recording.
    Keys.onBackPressed: function(event) { event.accepted = true; pageState.backGesture() }

    VideoRecordingScreenState { id: pageState }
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
        Item {
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.margins: 16
            height: 56
            CameraButton {
                objectName: "closeCameraButton"
                anchors.left: parent.left
                visible: !pageState.isRecording
                iconName: "close"
                onClicked: pageState.close()
            }
            Rectangle {
                anchors.centerIn: parent
                visible: pageState.isRecording
                width: time.implicitWidth + 24
                height: time.implicitHeight + 8
                radius: 6
                color: "#E53935"
                Label {
                    id: time
                    objectName: "recordingTime"
                    anchors.centerIn: parent
                    text: pageState.elapsedText
                    color: "white"
                    font.pixelSize: 20
                    font.bold: true
                }
            }
        }
        CameraControlsRow {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 32
            controller: pageState
            switchEnabled: !pageState.isRecording && !pageState.isSwitchingCamera
            switchDimmed: pageState.isRecording
            AbstractButton {
                id: record
                objectName: "recordButton"
                width: 80
                height: 80
                onClicked: pageState.onRecordPressed()
                background: null
                contentItem: Item {
                    Rectangle {
                        anchors.fill: parent
                        radius: width / 2
                        color: "transparent"
                        border.color: "white"
                        border.width: 4
                    }
                    // A disc while idle, a rounded square while recording.
                    Rectangle {
                        anchors.centerIn: parent
                        width: pageState.isRecording ? 32 : 62
                        height: width
                        radius: pageState.isRecording ? 6 : width / 2
                        color: "#E53935"
                        Behavior on width { NumberAnimation { duration: 150 } }
                    }
                }
            }
        }
    }
}
