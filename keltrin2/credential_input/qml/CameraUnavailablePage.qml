import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Keltrin
import "qrc:/keltrin/ui_kit"

// What a camera page shows where there is no camera: a black screen with the notice in the
// middle and a close button in its bar.
Page {
    id: root
    property var close: function() {}
    background: Rectangle { color: "black" }

    header: ToolBar {
        Material.background: "black"
        Material.foreground: "white"
        height: 56
        RowLayout {
            anchors.fill: parent
            Item { Layout.fillWidth: true }
            ToolButton {
                objectName: "closeCameraButton"
                Layout.preferredWidth: 56
                Layout.fillHeight: true
                contentItem: Item { SvgIcon { anchors.centerIn: parent; name: "close"; color: "white" } }
                onClicked: root.close()
            }
        }
    }

    Label {
        objectName: "cameraNotice"
        anchors.centerIn: parent
        width: parent.width - 48
        text: Tr.t("feature_not_supported_on_desktop")
        color: "white"
        font.pixelSize: 20
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }
}
