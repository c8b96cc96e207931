import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Keltrin

// Asks whether a scan logs the operator out of the reader or goes on as a scan
// (ConfirmReaderLogoutWidget): LOGOUT answers true, SCAN false.
Pane {
    id: root
    property real screenWidth: 800
    signal chosen(bool logout)

    Material.elevation: 6
    Material.background: "white"
    padding: 24
    width: Math.min(screenWidth - 32, 560)

    contentItem: ColumnLayout {
        spacing: 16
        Label {
            Layout.fillWidth: true
            text: Tr.t("confirm_reader_logout")
            font.pixelSize: 20
            font.bold: true
            wrapMode: Text.Wrap
        }
        Label {
            Layout.fillWidth: true
            text: Tr.t("confirm_reader_logout_message")
            font.pixelSize: 16
            wrapMode: Text.Wrap
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            KtrButton {
                objectName: "logoutButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                minimumHeight: 50
                text: Tr.t("logout_caps")
                onClicked: root.chosen(true)
            }
            KtrButton {
                objectName: "scanButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                minimumHeight: 50
                text: Tr.t("scan_caps")
                onClicked: root.chosen(false)
            }
        }
    }
}
