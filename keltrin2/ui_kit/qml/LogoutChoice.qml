import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Keltrin

// Asks whether a scan logs the operator out of the reader or goes on as a scan
// (ConfirmReaderLogoutWidget): LOGOUT answers true, SCAN false. Laid out within the card's own
// width.
Pane {
    id: root
    property real screenWidth: 800
    signal chosen(bool logout)

    Material.elevation: 6
    Material.background: "white"
    padding: 24
    width: Math.min(screenWidth - 32, 560)

    contentItem: Column {
        // The card's width, not the width of what it holds.
        width: root.availableWidth
        spacing: 16
        Label {
            objectName: "logoutTitle"
            width: parent.width
            text: Tr.t("confirm_reader_logout")
            font.pixelSize: 20
            font.bold: true
            wrapMode: Text.Wrap
        }
        Label {
            objectName: "logoutMessage"
            width: parent.width
            text: Tr.t("confirm_reader_logout_message")
            font.pixelSize: 16
            wrapMode: Text.Wrap
        }
        Row {
            width: parent.width
            spacing: 12
            KtrButton {
                objectName: "logoutButton"
                width: (parent.width - parent.spacing) / 2
                minimumHeight: 50
                text: Tr.t("logout_caps")
                onClicked: root.chosen(true)
            }
            KtrButton {
                objectName: "scanButton"
                width: (parent.width - parent.spacing) / 2
                minimumHeight: 50
                text: Tr.t("scan_caps")
                onClicked: root.chosen(false)
            }
        }
    }
}
