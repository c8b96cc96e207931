import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Keltrin
import "qrc:/keltrin/ui_kit"
import "qrc:/guard_tour_feature/widgets"

// Checkpoint mode's camera page: the camera's picture over the whole page with the viewfinder,
// the camera's error with Retry Camera, and the cover while a code is validated.
// Every decision is GuardTourQRScanPageState's.
Page {
    id: page
    objectName: "qrScanPage"

    GuardTourQRScanPageState { id: scan }
    readonly property alias pageState: scan

    background: Rectangle { color: "black" }
    Keys.onBackPressed: event => { event.accepted = true; scan.systemBack() }

    header: ToolBar {
        height: 56
        background: Rectangle { color: "white" }
        RowLayout {
            anchors.fill: parent
            anchors.rightMargin: 16
            ToolButton {
                objectName: "qrPageBack"
                contentItem: Item {
                    SvgIcon { anchors.centerIn: parent; name: "arrow_back"; color: "black"; mirror: Tr.rightToLeft }
                }
                onClicked: scan.requestClose()
            }
            Label {
                objectName: "qrPageTitle"
                Layout.fillWidth: true
                text: scan.texts.gt_scan_checkpoint
                color: "black"
                font.pixelSize: 22
                elide: Text.ElideRight
            }
        }
    }

    CameraPreview {
        objectName: "qrPagePreview"
        anchors.fill: parent
        Component.onCompleted: scan.setPreviewSink(videoSink)
    }
    CameraErrorLayer {
        objectName: "qrCameraError"
        anchors.fill: parent
        visible: scan.cameraError.length > 0
        text: scan.cameraError
        retryText: scan.texts.gt_retry_camera
        onRetry: scan.retryCamera()
    }
    ScannerOverlay { objectName: "qrViewfinder"; anchors.fill: parent }
    ScanProcessingLayer {
        objectName: "qrPageProcessing"
        anchors.fill: parent
        visible: scan.processing
        // Fixed English, like the camera's error: not one of the package's texts.
        text: "Scanning checkpoint..."
    }
}
