import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Keltrin
import "qrc:/keltrin/ui_kit"

// The muster screen's zones page: the muster point (stored at once) and the monitored zones
// (stored shortly after the last tap, then both lists reload).
Flickable {
    id: root
    property var state: null
    property bool landscape: false

    contentHeight: column.implicitHeight + 32
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn; width: 8 }

    ColumnLayout {
        id: column
        x: 16
        y: 16
        width: root.width - 32
        spacing: 12

        Label {
            objectName: "musterPointHeading"
            Layout.fillWidth: true
            horizontalAlignment: root.landscape ? Text.AlignLeft : Text.AlignHCenter
            text: Tr.t("muster_point")
            font.pixelSize: 20
            font.weight: Font.Medium
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: musterPoint.implicitHeight + 8
            border.color: Theme.grey
            radius: 4
            ComboBox {
                id: musterPoint
                objectName: "musterPointChoice"
                anchors.centerIn: parent
                width: parent.width - 16
                flat: true
                model: root.state ? root.state.musterPointZones : []
                textRole: "name"
                valueRole: "id"
                currentIndex: {
                    const zones = root.state ? root.state.musterPointZones : []
                    const id = root.state ? root.state.musterPointId : -1
                    for (let i = 0; i < zones.length; ++i) if (zones[i].id === id) return i
                    return zones.length > 0 ? 0 : -1
                }
                onActivated: index => root.state.chooseMusterPoint(index >= 0 ? valueAt(index) : -1)
                // The chosen zone's name centred beside the arrow; a zone's name is outside text.
                contentItem: PlainLabel {
                    objectName: "musterPointText"
                    text: musterPoint.displayText
                    font: musterPoint.font
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                }
            }
        }
        Label {
            objectName: "monitoredZonesHeading"
            Layout.fillWidth: true
            Layout.topMargin: 8
            horizontalAlignment: root.landscape ? Text.AlignLeft : Text.AlignHCenter
            text: Tr.t("monitored_zones")
            font.pixelSize: 20
            font.weight: Font.Medium
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: boxes.implicitHeight + 8
            border.color: Theme.grey
            radius: 4
            ZoneSelectionCheckBox {
                id: boxes
                x: 4
                y: 4
                width: parent.width - 8
                selection: root.state ? root.state.zoneSelection : null
            }
        }
    }
}
