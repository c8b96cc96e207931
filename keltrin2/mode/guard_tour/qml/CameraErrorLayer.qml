import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import "qrc:/keltrin/ui_kit"

// Over a camera that would not start: what went wrong, and the button that tries again.
Rectangle {
    id: layer
    property string text
    property string retryText
    signal retry()

    color: "#E6121212"
    Column {
        anchors.centerIn: parent
        width: parent.width - 48
        spacing: 16
        SvgIcon { anchors.horizontalCenter: parent.horizontalCenter; name: "camera"; color: "white"; size: 56 }
        Label {
            objectName: "qrCameraErrorText"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: layer.text
            color: "white"
            font.pixelSize: 16
        }
        Button {
            objectName: "retryCameraButton"
            anchors.horizontalCenter: parent.horizontalCenter
            text: layer.retryText
            Material.background: "white"
            Material.foreground: "#121212"
            onClicked: layer.retry()
        }
    }
}
