import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Keltrin
import "qrc:/keltrin/ui_kit"

// One entry of a drawer menu: its icon, its title and, when it has one, a subtitle. `entry` is a
// map of the menu's state (id, titleKey or a fixed title, icon, color, subtitle, danger).
ItemDelegate {
    id: root
    property var entry: ({})
    readonly property color tint: entry.danger ? Theme.redAccent
                                  : (entry.color && entry.color.length > 0 ? entry.color : "black")

    objectName: "drawerEntry_" + entry.id
    width: parent ? parent.width : implicitWidth
    contentItem: RowLayout {
        spacing: 24
        SvgIcon {
            name: root.entry.icon || ""
            color: root.tint
            size: 24
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Label {
                objectName: "drawerEntryTitle_" + root.entry.id
                Layout.fillWidth: true
                text: root.entry.titleKey ? Tr.t(root.entry.titleKey) : (root.entry.title || "")
                color: root.tint
                font.pixelSize: 15
                font.bold: root.entry.danger === true
                elide: Text.ElideRight
            }
            PlainLabel {
                Layout.fillWidth: true
                visible: text.length > 0
                text: root.entry.subtitle || ""
                color: Theme.grey3
                font.pixelSize: 13
                elide: Text.ElideRight
            }
        }
    }
}
