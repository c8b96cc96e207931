import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Keltrin
import "qrc:/keltrin/ui_kit"

// The door list: as the side drawer's picker (the drawer's head, then "set_door") or as the page
// "/door" (an app bar with a back arrow). The current door's row is highlighted; a tap on a row
// makes that door the reader's door and closes the list.
Page {
    id: page
    objectName: "setDoorPage"

    property bool inDrawer: false
    // Set by the frame that holds the drawer form.
    property var pageState: null

    // The drawer form asks its frame to close the drawer.
    signal closeRequested()

    SetDoorPageState {
        id: doors
        inDrawer: page.inDrawer
        onCloseRequested: page.closeRequested()
    }

    header: ToolBar {
        visible: !page.inDrawer
        Material.background: "black"
        Material.foreground: "white"
        height: visible ? 56 : 0
        RowLayout {
            anchors.fill: parent
            spacing: 0
            ToolButton {
                objectName: "backButton"
                text: Tr.rightToLeft ? "\u2192" : "\u2190"
                font.pixelSize: 24
                onClicked: Navigator.pop()
            }
            Label {
                objectName: "doorSettingsTitle"
                Layout.fillWidth: true
                text: Tr.t("door_settings")
                color: "white"
                font.pixelSize: Math.min(24, page.width * 0.048)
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
                visible: page.inDrawer
                width: parent.width
                screenHeight: page.Window.height > 0 ? page.Window.height : 720
            }
            ListTitle {
                visible: page.inDrawer
                width: parent.width
                text: Tr.t("set_door")
            }
            LoadingPlaceholder {
                visible: !doors.loaded
                width: parent.width
            }
            MessagePlaceholder {
                objectName: "noDoorsMessage"
                visible: doors.loaded && doors.doors.length === 0
                width: parent.width
                text: Tr.t("no_doors_available")
            }
            Repeater {
                model: doors.doors
                delegate: PickListRow {
                    required property var modelData
                    index: modelData.index
                    objectName: "door_" + modelData.id
                    width: column.width
                    height: 50
                    label: modelData.name
                    selected: modelData.selected
                    onClicked: doors.choose(modelData.id)
                }
            }
        }
    }
}
