import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Keltrin

// The enrolment form's photo block (ImageScanWidget): "capture image" and "scan ID card", then
// the user photo and the identity-card picture side by side. Each signal says which: true for
// the user photo, false for the card.
ColumnLayout {
    id: root
    property real size: 160
    property string userPhotoFile
    property string idCardFile
    property int revision: 0
    signal takePicture(bool userPhoto)
    signal clearPicture(bool userPhoto)
    signal cropPicture(bool userPhoto)

    spacing: 8
    RowLayout {
        Layout.fillWidth: true
        KtrButton {
            objectName: "capturePhotoButton"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            text: Tr.t("capture_image")
            onClicked: root.takePicture(true)
        }
        KtrButton {
            objectName: "scanIdCardButton"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            text: Tr.t("scan_id_card")
            onClicked: root.takePicture(false)
        }
    }
    RowLayout {
        Layout.fillWidth: true
        Item {
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            implicitHeight: root.size
            ImageFrame {
                anchors.centerIn: parent
                size: root.size
                color: Theme.tealFrame
                cropAllowed: true
                file: root.userPhotoFile
                revision: root.revision
                onCleared: root.clearPicture(true)
                onCropRequested: root.cropPicture(true)
            }
        }
        Item {
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            implicitHeight: root.size
            ImageFrame {
                anchors.centerIn: parent
                size: root.size
                color: Theme.tealFrame
                cropAllowed: true
                file: root.idCardFile
                revision: root.revision
                onCleared: root.clearPicture(false)
                onCropRequested: root.cropPicture(false)
            }
        }
    }
}
