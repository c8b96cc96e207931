import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// Over the camera while a code it read is being validated: a ring and what is happening; taps
// stop here.
Rectangle {
    id: layer
    property string text

    color: "#E6121212"
    MouseArea { anchors.fill: parent }
    Column {
        anchors.centerIn: parent
        width: parent.width - 48
        spacing: 12
        BusyIndicator {
            anchors.horizontalCenter: parent.horizontalCenter
            running: layer.visible
            Material.accent: "white"
        }
        Label {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: layer.text
            color: "white"
            font.pixelSize: 16
        }
    }
}
