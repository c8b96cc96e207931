import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Keltrin
import "qrc:/keltrin/ui_kit"

// One checkpoint row: its status's colours, the name, the schedule lines and the status chip with
// the time under it. Everything shown is worked out in C++ (CheckpointCard); the name is outside
// text and stays plain.
Rectangle {
    id: card
    property var row: ({})

    implicitHeight: content.implicitHeight + 24
    radius: 12
    color: row.background || "white"
    border.color: row.border || "#E2E8F0"
    border.width: row.borderWidth || 1

    // A light shadow under the row (the kit's shadow, drawn by any renderer).
    SoftwareElevation {
        objectName: "checkpointShadow"
        anchors.fill: parent
        z: -1
        elevation: 2
        corner: card.radius
        stepColor: Qt.rgba(0, 0, 0, 0.02)
    }

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 12
        spacing: 12

        SvgIcon {
            Layout.alignment: Qt.AlignVCenter
            name: card.row.status === "scanned" ? "check_circle" : "location_pin"
            color: card.row.icon || "#2563EB"
            size: 28
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            PlainLabel {
                objectName: "checkpointName"
                horizontalAlignment: Text.AlignLeft
                Layout.fillWidth: true
                text: card.row.title || ""
                font.pixelSize: 16
                font.weight: Font.DemiBold
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            Label {
                objectName: "checkpointLine"
                Layout.fillWidth: true
                visible: text.length > 0
                text: card.row.firstLine || ""
                color: card.row.overdue ? "#B91C1C" : "#64748B"
                font.bold: card.row.overdue === true
                font.pixelSize: 13
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            Label {
                objectName: "checkpointSecondLine"
                Layout.fillWidth: true
                visible: text.length > 0
                text: card.row.secondLine || ""
                color: card.row.overdue ? "#B91C1C" : "#64748B"
                font.bold: card.row.overdue === true
                font.pixelSize: 13
                elide: Text.ElideRight
            }
        }

        ColumnLayout {
            Layout.alignment: Qt.AlignVCenter
            spacing: 2
            Rectangle {
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: Math.max(68, chip.implicitWidth + 20)
                implicitHeight: chip.implicitHeight + 8
                radius: height / 2
                color: card.row.chipBackground || "#F1F5F9"
                Label {
                    id: chip
                    objectName: "checkpointStatus"
                    anchors.centerIn: parent
                    text: card.row.statusLabel || ""
                    color: card.row.chipText || "#475569"
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                }
            }
            Label {
                Layout.alignment: Qt.AlignHCenter
                visible: text.length > 0
                text: card.row.timeText || ""
                font.pixelSize: 12
                color: "#334155"
            }
            Label {
                Layout.alignment: Qt.AlignHCenter
                visible: text.length > 0
                text: card.row.dateText || ""
                font.pixelSize: 10
                color: "#94A3B8"
            }
        }
    }
}
