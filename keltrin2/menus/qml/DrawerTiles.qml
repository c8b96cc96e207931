import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Keltrin
import "qrc:/keltrin/ui_kit"

// The entries the current screen adds to its drawer (the page state's drawer tiles), each a
// tap or a switch of the page's own.
Column {
    id: root
    property var tiles: []
    property PageState pageState: null

    Repeater {
        model: root.tiles
        delegate: ItemDelegate {
            required property var modelData
            objectName: "drawerTile_" + modelData.id
            width: root.width
            contentItem: RowLayout {
                spacing: 24
                SvgIcon { name: modelData.icon; color: "black"; size: 24 }
                // The whole text, on a second line where the language makes it too long for one.
                Label {
                    Layout.fillWidth: true
                    text: modelData.text
                    color: "black"
                    font.pixelSize: 15
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignLeft
                }
                CheckBox {
                    objectName: "drawerTileCheck_" + modelData.id
                    visible: modelData.checkable
                    checked: modelData.checked
                    Material.accent: Theme.grey
                    onClicked: {
                        checked = Qt.binding(() => modelData.checked)
                        if (root.pageState) root.pageState.tapDrawerTile(modelData.id)
                    }
                }
            }
            onClicked: if (root.pageState) root.pageState.tapDrawerTile(modelData.id)
        }
    }
}
