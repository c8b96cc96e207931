import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Keltrin

// A list to pick one item from (the door and zone lists): as a side drawer's picker (the
// drawer's head, then `drawerTitle`) or as a page (an app bar with a back arrow and
// `pageTitle`, a twentieth of the screen's width high). A spinner until `loaded`, then
// `emptyText` when the load gave no data, else one row per item of `rows` ({"index", "id",
// "name", "selected"}; an empty list shows none), the selected one highlighted. The column
// scrolls with a scroll bar that always shows.
Page {
    id: root

    property bool inDrawer: false
    property string pageTitle
    property string drawerTitle
    property string emptyText
    property bool loaded: false
    property bool hasData: true
    property var rows: []
    // The rows' object names: the prefix and the item's id.
    property string rowNamePrefix: "row_"

    signal chosen(var id)
    signal backPressed()

    header: ToolBar {
        visible: !root.inDrawer
        Material.background: "black"
        Material.foreground: "white"
        // A title sized by a wide screen's width stands taller than the bar: the bar grows with it.
        height: visible ? Math.max(56, pickListTitle.implicitHeight + 16) : 0
        RowLayout {
            anchors.fill: parent
            spacing: 0
            ToolButton {
                objectName: "backButton"
                text: Tr.rightToLeft ? "\u2192" : "\u2190"
                font.pixelSize: 24
                onClicked: root.backPressed()
            }
            Label {
                id: pickListTitle
                objectName: "pickListTitle"
                Layout.fillWidth: true
                text: root.pageTitle
                color: "white"
                font.pixelSize: root.width * 0.048
                elide: Text.ElideRight
                verticalAlignment: Text.AlignVCenter
            }
        }
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentHeight: column.height
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {
            policy: ScrollBar.AlwaysOn
            width: 8
        }

        Column {
            id: column
            width: scroller.width

            DrawerHeader {
                visible: root.inDrawer
                width: parent.width
                screenHeight: root.Window.height > 0 ? root.Window.height : 720
            }
            ListTitle {
                visible: root.inDrawer
                width: parent.width
                text: root.drawerTitle
            }
            LoadingPlaceholder {
                visible: !root.loaded
                width: parent.width
            }
            MessagePlaceholder {
                objectName: "pickListEmpty"
                visible: root.loaded && !root.hasData
                width: parent.width
                text: root.emptyText
            }
            Repeater {
                model: root.rows
                delegate: PickListRow {
                    required property var modelData
                    index: modelData.index
                    objectName: root.rowNamePrefix + modelData.id
                    width: column.width
                    // Taller where a long name needs more lines than the row holds.
                    height: Math.max(50, implicitHeight)
                    label: modelData.name
                    selected: modelData.selected
                    onClicked: root.chosen(modelData.id)
                }
            }
        }
    }
}
