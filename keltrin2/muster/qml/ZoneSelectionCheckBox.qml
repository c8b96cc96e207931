import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Keltrin
import "qrc:/keltrin/ui_kit"

// The monitored-zone check boxes: the toggle for all zones, then one row per zone. While the
// profile disables the setting they show but do not change.
Column {
    id: root
    property var selection: null
    readonly property bool disabled: selection ? selection.disabled : true

    component ZoneRow: ItemDelegate {
        id: row
        property var item: ({})
        property bool toggle: false
        width: root.width
        height: 44
        enabled: !root.disabled
        padding: 0
        onClicked: toggle ? root.selection.tapToggle() : root.selection.tapZone(item.id)
        contentItem: Row {
            spacing: 4
            CheckBox {
                objectName: "zoneCheck"
                anchors.verticalCenter: parent.verticalCenter
                checked: row.item.selected === true
                enabled: !root.disabled
                Material.accent: root.disabled ? Theme.grey : "black"
                onClicked: {
                    checked = Qt.binding(() => row.item.selected === true)
                    row.clicked()
                }
            }
            PlainLabel {
                anchors.verticalCenter: parent.verticalCenter
                width: row.width - 56
                text: row.item.name !== undefined ? row.item.name : ""
                color: root.disabled ? Theme.grey : "black"
                font.pixelSize: 15
                elide: Text.ElideRight
            }
        }
    }

    ZoneRow {
        objectName: "zoneToggle"
        toggle: true
        item: root.selection ? root.selection.allZonesItem : ({})
    }
    Repeater {
        model: root.selection ? root.selection.items : []
        delegate: ZoneRow {
            required property var modelData
            objectName: "zoneRow_" + modelData.id
            item: modelData
        }
    }
}
