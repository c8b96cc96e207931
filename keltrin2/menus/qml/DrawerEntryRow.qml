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
        // A column rather than a layout: a title that wraps once the row's width is known makes
        // the column, and so the row, taller.
        Column {
            Layout.fillWidth: true
            spacing: 2
            // The whole title, on a second line where the language makes it too long for one.
            Label {
                objectName: "drawerEntryTitle_" + root.entry.id
                width: parent.width
                text: root.entry.titleKey ? Tr.t(root.entry.titleKey) : (root.entry.title || "")
                color: root.tint
                font.pixelSize: 15
                font.bold: root.entry.danger === true
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
            }
            PlainLabel {
                width: parent.width
                visible: text.length > 0
                text: KitRules.inLayoutDirection(root.entry.subtitle || "", LayoutMirroring.enabled)
                horizontalAlignment: Text.AlignLeft
                color: Theme.grey3
                font.pixelSize: 13
                elide: Text.ElideRight
            }
        }
    }
}
