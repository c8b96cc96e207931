import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Keltrin
import "qrc:/keltrin/ui_kit"

// The zone tree: the heading "zones", then every zone with its head count, the zones below a
// zone indented under it while it is expanded.
Item {
    id: root
    property OccupancyViewState view

    MessagePlaceholder {
        objectName: "occupancyEmpty"
        anchors.fill: parent
        visible: root.view.empty
        text: Tr.t("occupancy_is_empty")
    }
    ListView {
        id: list
        objectName: "zoneList"
        anchors.fill: parent
        clip: true
        visible: !root.view.empty
        model: root.view.zoneRows
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
        header: Column {
            width: list.width
            Label {
                objectName: "zonesHeading"
                // The heading stands at the start of the line, as the zones under it do (at the
                // right in a right-to-left language).
                x: 16
                width: list.width - 32
                horizontalAlignment: Text.AlignLeft
                topPadding: 12
                bottomPadding: 12
                text: Tr.t("zones")
                color: "black"
                font.pixelSize: 20
            }
            Rectangle { width: list.width; height: 1; color: "#E0E0E0" }
        }
        delegate: Column {
            id: entry
            required property var modelData
            width: list.width
            ItemDelegate {
                objectName: "zone_" + entry.modelData.id
                width: entry.width
                leftPadding: 16 + entry.modelData.depth * 24
                rightPadding: 16 + entry.modelData.depth * 24
                contentItem: RowLayout {
                    spacing: 8
                    PlainLabel {
                        Layout.fillWidth: true
                        text: entry.modelData.text
                        font.pixelSize: 15
                        horizontalAlignment: Text.AlignLeft
                        elide: Text.ElideRight
                    }
                    ToolButton {
                        objectName: "expand_" + entry.modelData.id
                        visible: entry.modelData.hasChildren
                        icon.source: Theme.iconUrl(entry.modelData.expanded ? "arrow_up" : "arrow_down", "black")
                        onClicked: root.view.toggleExpanded(entry.modelData.id)
                    }
                }
                onClicked: root.view.pressZone(entry.modelData.id)
            }
            Rectangle { width: entry.width; height: 1; color: "#E0E0E0" }
        }
    }
}
