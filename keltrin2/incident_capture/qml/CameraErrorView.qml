import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Keltrin
import "qrc:/keltrin/ui_kit"
import "qrc:/guard_tour_feature/widgets"

// Why the camera cannot be used, centred on black, with the way back (no result).
Rectangle {
    id: view
    required property var controller
    objectName: "cameraErrorView"
    color: "black"

    Column {
        anchors.centerIn: parent
        width: parent.width - 64
        spacing: 20
        GtIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: view.controller.errorIcon
            color: "white"
            size: 72
        }
        // The platform's failures are shown as they come.
        PlainLabel {
            objectName: "cameraErrorText"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            color: "white"
            font.pixelSize: 18
            text: view.controller.cameraError
        }
        Button {
            objectName: "cameraGoBack"
            anchors.horizontalCenter: parent.horizontalCenter
            Material.background: "white"
            Material.foreground: "black"
            text: "Go Back"
            onClicked: view.controller.goBack()
        }
    }
}
