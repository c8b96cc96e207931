import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Keltrin
import "qrc:/keltrin/ui_kit"

// The people of one zone: the search box, the three sort buttons, and the paged list with the
// time each has spent in the zone. Every decision is OccupancyDetailsState's.
ColumnLayout {
    id: root
    objectName: "occupancyDetails"
    property alias zone: details.zone
    // The screen's width, a tenth of which is a picture's edge: the pane beside the banner, being
    // narrower than the screen, gives it.
    property real screenWidth: width
    // Not named `state`, which every item has for its states.
    readonly property alias detailsState: details
    spacing: 0

    OccupancyDetailsState { id: details }

    SearchBox {
        objectName: "occupancySearch"
        Layout.fillWidth: true
        Layout.margins: 8
        label: Tr.t("search")
        hint: Tr.t("search")
        onEdited: (text) => details.searchChanged(text)
    }
    Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: Theme.grey }
    RowLayout {
        Layout.fillWidth: true
        Layout.fillHeight: false
        Layout.preferredHeight: 48
        spacing: 0
        SortToggle {
            objectName: "sortLast"
            Layout.preferredWidth: root.width / 3
            label: Tr.t("last")
            column: "last_name"
            highlighted: details.sortColumn === column
            onSortChanged: details.sortBy(column, descending)
        }
        SortToggle {
            objectName: "sortFirst"
            Layout.fillWidth: true
            label: Tr.t("first")
            column: "first_name"
            highlighted: details.sortColumn === column
            onSortChanged: details.sortBy(column, descending)
        }
        Rectangle { Layout.preferredWidth: 1; Layout.fillHeight: true; color: Theme.grey }
        SortToggle {
            objectName: "sortTime"
            Layout.fillWidth: true
            label: Tr.t("time_in_zone")
            column: "current_zone_timestamp"
            highlighted: details.sortColumn === column
            onSortChanged: details.sortBy(column, descending)
        }
    }
    Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: Theme.grey }

    Item {
        Layout.fillWidth: true
        Layout.fillHeight: true
        Label {
            objectName: "occupantsEmpty"
            anchors.centerIn: parent
            visible: details.rows.length === 0
            text: details.emptyText
            font.pixelSize: 18
            font.weight: Font.Medium
        }
        ListView {
            id: list
            objectName: "occupantList"
            anchors.fill: parent
            clip: true
            visible: details.rows.length > 0
            model: details.rows
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn; width: 8 }
            onAtYEndChanged: if (atYEnd && contentHeight > height) details.reachedEnd()
            delegate: Column {
                id: entry
                required property var modelData
                required property int index
                width: list.width
                RowLayout {
                    width: entry.width
                    spacing: 8
                    UserPhoto {
                        objectName: "occupantPhoto"
                        Layout.preferredWidth: root.screenWidth * 0.1
                        Layout.preferredHeight: root.screenWidth * 0.1
                        Layout.margins: 4
                        size: root.screenWidth * 0.1
                        picture: entry.modelData.picture
                        showImages: details.displayImages
                        genderFilter: details.genderFilter
                        gender: entry.modelData.gender
                        shadow: false
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        PlainLabel {
                            Layout.fillWidth: true
                            // Set, so a mirrored layout mirrors them: Latin text stays at the start.
                            horizontalAlignment: Text.AlignLeft
                            text: entry.modelData.name
                            font.pixelSize: 14
                            font.bold: true
                            elide: Text.ElideRight
                        }
                        PlainLabel {
                            Layout.fillWidth: true
                            horizontalAlignment: Text.AlignLeft
                            text: entry.modelData.badgeLine
                            font.pixelSize: 14
                            font.bold: true
                            elide: Text.ElideRight
                        }
                    }
                    Label {
                        objectName: "timeInZone"
                        Layout.rightMargin: 12
                        text: entry.modelData.timeInZone
                        font.pixelSize: 14
                        font.bold: true
                    }
                }
                Rectangle { width: entry.width; height: 1; color: "#E0E0E0" }
            }
            footer: Item {
                width: list.width
                height: details.hasMore ? 64 : 0
                LoadingPlaceholder { anchors.centerIn: parent; visible: details.hasMore }
            }
        }
    }
}
