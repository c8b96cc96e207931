import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Keltrin
import "qrc:/keltrin/base"
import "qrc:/keltrin/ui_kit"

// Checkpoint mode: a spinner until an operator is logged in, then every checkpoint with its
// schedule. A scanned checkpoint opens its options; a confirmed scan moves its due time on.
PageFrame {
    id: page
    objectName: "checkpointPage"

    pageState: CheckpointViewOverrideState { id: checkpoints }
    title: checkpoints.title

    actions: Component {
        ToolButton {
            objectName: "checkpointQrButton"
            visible: checkpoints.loggedIn && checkpoints.qrEnabled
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
            anchors.margins: 12
            spacing: 10

            SearchBox {
                objectName: "checkpointSearch"
                Layout.fillWidth: true
                hint: checkpoints.texts.gt_search_checkpoints
                text: checkpoints.searchText
                onEdited: text => checkpoints.setSearchText(text)
            }
            ListView {
                objectName: "checkpointList"
                Layout.fillWidth: true
                Layout.fillHeight: true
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

        Rectangle {
            objectName: "checkpointProcessing"
            anchors.fill: parent
            visible: checkpoints.processing
            color: Qt.rgba(1, 1, 1, 0.8)
            BusyIndicator { anchors.centerIn: parent; running: parent.visible }
        }
    }
}
