import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Keltrin
import "qrc:/keltrin/ui_kit"

// The history's rows, newest first: name, badge line, time and access type on the row's
// colours, the photo at the end; a door change reads "door_changed" centred. A tap opens the
// activity. Every decision is ActivityHistoryState's.
Item {
    id: root
    property ActivityHistoryState history
    property real screenWidth: width

    LoadingPlaceholder {
        anchors.centerIn: parent
        visible: root.history.loading
    }
    ColumnLayout {
        anchors.centerIn: parent
        width: parent.width
        visible: !root.history.loading && root.history.errorText.length > 0
        MessagePlaceholder {
            objectName: "historyError"
            Layout.fillWidth: true
            text: root.history.errorText
        }
        Button {
            objectName: "historyRetry"
            Layout.alignment: Qt.AlignHCenter
            text: Tr.t("retry")
            onClicked: root.history.retry()
        }
    }
    MessagePlaceholder {
        objectName: "historyEmpty"
        anchors.fill: parent
        visible: !root.history.loading && root.history.errorText.length === 0 && root.history.rows.length === 0
        text: Tr.t("activity_log_is_empty")
    }
    ListView {
        id: list
        objectName: "historyList"
        anchors.fill: parent
        clip: true
        visible: root.history.rows.length > 0
        model: root.history.rows
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn; width: 8 }
        onAtYEndChanged: if (atYEnd && contentHeight > height) root.history.reachedEnd()
        delegate: Column {
            id: entry
            required property var modelData
            required property int index
            width: list.width
            ItemDelegate {
                objectName: "historyRow_" + entry.index
                width: entry.width
                leftPadding: 5
                topPadding: 5
                rightPadding: 8
                bottomPadding: 5
                background: Rectangle { color: entry.modelData.background }
                onClicked: root.history.openDetails(entry.index)
                contentItem: Item {
                    implicitHeight: entry.modelData.doorChanged ? doorColumn.implicitHeight
                                                                : Math.max(lines.implicitHeight, root.screenWidth * 0.2)
                    ColumnLayout {
                        id: doorColumn
                        anchors.centerIn: parent
                        visible: entry.modelData.doorChanged
                        Repeater {
                            model: [entry.modelData.name, entry.modelData.time, entry.modelData.accessType]
                            Label {
                                required property string modelData
                                Layout.alignment: Qt.AlignHCenter
                                text: modelData
                                color: entry.modelData.foreground
                                font.pixelSize: 16
                                font.bold: true
                            }
                        }
                    }
                    RowLayout {
                        anchors.fill: parent
                        visible: !entry.modelData.doorChanged
                        ColumnLayout {
                            id: lines
                            Layout.fillWidth: true
                            Layout.preferredWidth: 6
                            spacing: 2
                            Repeater {
                                model: [entry.modelData.name, entry.modelData.badgeLine, entry.modelData.time,
                                        entry.modelData.accessType]
                                PlainLabel {
                                    required property string modelData
                                    Layout.fillWidth: true
                                    visible: modelData.length > 0
                                    // The lines stand at the row's start and read in the screen's
                                    // direction, whatever script a name or badge is written in.
                                    text: KitRules.inLayoutDirection(modelData, LayoutMirroring.enabled)
                                    horizontalAlignment: Text.AlignLeft
                                    color: entry.modelData.foreground
                                    font.pixelSize: 16
                                    font.bold: true
                                    elide: Text.ElideRight
                                }
                            }
                        }
                        UserPhoto {
                            Layout.preferredWidth: root.screenWidth * 0.2
                            Layout.preferredHeight: root.screenWidth * 0.2
                            size: root.screenWidth * 0.2
                            picture: entry.modelData.isVehicle ? null : entry.modelData.picture
                            placeholder: entry.modelData.isVehicle ? "assets/images/car.png"
                                                                   : "assets/images/unknown_user.png"
                            showImages: root.history.displayImages
                            genderFilter: !entry.modelData.isVehicle && root.history.genderFilter
                            gender: entry.modelData.gender
                            shadow: false
                        }
                    }
                }
            }
            Rectangle { width: entry.width; height: 0.5; color: "#BDBDBD" }
        }
        footer: Item {
            width: list.width
            height: root.history.hasMore ? 64 : 0
            LoadingPlaceholder { anchors.centerIn: parent; visible: root.history.hasMore }
        }
    }
}
