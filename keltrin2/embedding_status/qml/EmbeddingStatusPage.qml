import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Controls.Material
import Keltrin
import "qrc:/keltrin/base"
import "qrc:/keltrin/ui_kit"

// The face-embedding status of every user: a summary chip per status, then the users with
// their status, 50 at a time. Pulling the list down reads it again; "Requeue failures" queues
// every failed embedding for another try.
PageFrame {
    id: page
    objectName: "embeddingStatusPage"
    pageState: EmbeddingStatusPageState {}
    title: Tr.t("embedding_status")
    titleSize: width * (landscape ? 0.02 : 0.048)
    showBackArrow: true

    // Not `status`: the app bar's actions are made by a Loader, whose own `status` that name
    // would find there first.
    EmbeddingStatusState { id: embeddingStatus }

    actions: Component {
        RowLayout {
            spacing: 0
            ToolButton {
                objectName: "embeddingRefresh"
                icon.source: Theme.iconUrl("refresh", "white")
                ToolTip.visible: hovered
                ToolTip.text: Tr.t("embedding_refresh")
                onClicked: embeddingStatus.redraw()
            }
            ToolButton {
                objectName: "embeddingMenu"
                text: "\u22EE"
                font.pixelSize: 22
                Material.foreground: "white"
                onClicked: menu.open()
                Menu {
                    id: menu
                    MenuItem {
                        objectName: "requeue"
                        text: Tr.t("embedding_requeue_failures")
                        onTriggered: embeddingStatus.requeueFailures()
                    }
                }
            }
        }
    }

    ListView {
        id: list
        objectName: "embeddingList"
        anchors.fill: parent
        clip: true
        model: embeddingStatus.rows
        ScrollBar.vertical: ScrollBar {}
        onContentYChanged: if (contentHeight - contentY - height < 200) embeddingStatus.loadMore()
        onDragEnded: if (contentY < -80) embeddingStatus.refresh()
        header: Flow {
            objectName: "embeddingSummary"
            width: list.width
            padding: 8
            spacing: 6
            Repeater {
                model: embeddingStatus.summary
                Rectangle {
                    required property var modelData
                    width: chipText.implicitWidth + 20
                    height: 30
                    radius: 15
                    color: Qt.rgba(modelData.color.r, modelData.color.g, modelData.color.b, 0.12)
                    border.color: Qt.rgba(modelData.color.r, modelData.color.g, modelData.color.b, 0.4)
                    Label { id: chipText; anchors.centerIn: parent; text: modelData.text; font.pixelSize: 13 }
                }
            }
        }
        delegate: ItemDelegate {
            id: row
            required property var modelData
            required property int index
            width: list.width
            contentItem: RowLayout {
                spacing: 12
                Rectangle {
                    Layout.preferredWidth: 40
                    Layout.preferredHeight: 40
                    radius: 20
                    clip: true
                    color: Qt.rgba(row.modelData.color.r, row.modelData.color.g, row.modelData.color.b, 0.15)
                    Label {
                        objectName: "embeddingInitials_" + row.index
                        anchors.centerIn: parent
                        visible: !photo.hasPicture
                        text: row.modelData.initials
                        font.bold: true
                    }
                    UserPhoto {
                        id: photo
                        objectName: "embeddingPhoto_" + row.index
                        anchors.fill: parent
                        visible: hasPicture
                        round: true
                        roundRadius: 20
                        userId: row.modelData.userId
                        lookUpPicture: true
                        shadow: false
                        onLoaded: (bytes) => picture = bytes
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    PlainLabel { Layout.fillWidth: true; text: row.modelData.name; font.pixelSize: 16; elide: Text.ElideRight }
                    Label {
                        Layout.fillWidth: true
                        visible: text.length > 0
                        text: row.modelData.subtitle
                        color: "#757575"
                        font.pixelSize: 13
                    }
                }
                Rectangle {
                    Layout.preferredHeight: 28
                    Layout.preferredWidth: chip.implicitWidth + 16
                    radius: 14
                    color: Qt.rgba(row.modelData.color.r, row.modelData.color.g, row.modelData.color.b, 0.12)
                    border.color: Qt.rgba(row.modelData.color.r, row.modelData.color.g, row.modelData.color.b, 0.4)
                    Label { id: chip; anchors.centerIn: parent; text: row.modelData.label; font.pixelSize: 12 }
                }
            }
        }
        footer: Item {
            width: list.width
            height: embeddingStatus.hasMore ? 56 : 0
            LoadingPlaceholder { anchors.centerIn: parent; visible: embeddingStatus.hasMore }
        }
    }
}
