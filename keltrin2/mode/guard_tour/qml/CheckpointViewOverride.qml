import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Keltrin
import "qrc:/keltrin/base"
import "qrc:/keltrin/ui_kit"

// Checkpoint mode: a spinner until an operator is logged in, then every checkpoint with its
// schedule, the longest due first, under a search and the count of overdue checkpoints. A scanned
// checkpoint opens its options; a confirmed scan moves its due time on. The QR button opens the
// camera's page.
PageFrame {
    id: page
    objectName: "checkpointPage"

    pageState: CheckpointViewOverrideState { id: checkpoints }
    title: checkpoints.title

    // The QR button, and the server connection indicator the mode's bar shows.
    keepsConnectionStatus: true
    actions: Component {
        ToolButton {
            objectName: "checkpointQrButton"
            visible: checkpoints.loggedIn && checkpoints.qrEnabled
            ToolTip.visible: hovered
            ToolTip.text: checkpoints.texts.gt_tab_scan_qr
            Accessible.name: checkpoints.texts.gt_tab_scan_qr
            icon.source: Theme.iconUrl("qr_code", "white")
            icon.color: "white"
            onClicked: checkpoints.openQrScanner()
        }
    }

    BusyIndicator {
        objectName: "checkpointLoginSpinner"
        anchors.centerIn: parent
        visible: !checkpoints.loggedIn || checkpoints.listState === "loading"
        running: visible
    }

    Rectangle {
        anchors.fill: parent
        visible: checkpoints.loggedIn
        color: "#F5F5F5"

        ColumnLayout {
            anchors.fill: parent
            anchors.topMargin: 16
            anchors.bottomMargin: 12
            spacing: 12

            RowLayout {
                objectName: "checkpointHeader"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                spacing: 12
                Rectangle {
                    width: 44
                    height: 44
                    radius: 22
                    color: "#FF5722"
                    SvgIcon { anchors.centerIn: parent; name: "qr_code"; color: "white"; size: 24 }
                }
                Label {
                    Layout.fillWidth: true
                    text: checkpoints.texts.gt_begin_scanning_checkpoints
                    font.pixelSize: 18
                    font.weight: Font.DemiBold
                    color: "#212121"
                    wrapMode: Text.Wrap
                }
            }
            SearchBox {
                objectName: "checkpointSearch"
                Layout.fillWidth: true
                Layout.leftMargin: 12
                Layout.rightMargin: 12
                hint: checkpoints.texts.gt_search_checkpoints
                clearWhileText: true
                text: checkpoints.searchText
                onEdited: text => checkpoints.setSearchText(text)
            }
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: overdueText.implicitHeight + 20
                color: "white"
                Label {
                    id: overdueText
                    objectName: "overdueCount"
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.leftMargin: 16
                    anchors.rightMargin: 16
                    text: checkpoints.texts.gt_overdue_checkpoints + ": " + checkpoints.overdueCount
                    color: "#D32F2F"
                    font.pixelSize: 16
                    font.bold: true
                    wrapMode: Text.Wrap
                }
            }
            ListView {
                objectName: "checkpointList"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.leftMargin: 12
                Layout.rightMargin: 12
                clip: true
                spacing: 8
                model: checkpoints.checkpoints
                delegate: CheckpointCard {
                    required property var modelData
                    required property int index
                    objectName: "checkpointRow_" + index
                    width: ListView.view.width
                    row: modelData
                }
            }
        }
    }
}
