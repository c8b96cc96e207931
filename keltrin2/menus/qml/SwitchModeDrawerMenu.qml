import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Keltrin
import "qrc:/keltrin/ui_kit"

// The drawer's mode list: the modes the profile enables, the current one selected; choosing one
// asks its password and opens its screen in place of the page.
Rectangle {
    id: root
    objectName: "switchModeDrawerMenu"
    property int mode: 0
    signal closeRequested()
    color: "white"

    SwitchModeDrawerMenuState {
        id: modes
        mode: root.mode
        onCloseRequested: root.closeRequested()
    }

    Flickable {
        anchors.fill: parent
        clip: true
        contentHeight: column.height
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {
            policy: ScrollBar.AlwaysOn
            width: 8
        }

        Column {
            id: column
            width: root.width
            DrawerHeader {
                width: parent.width
                screenHeight: root.Window.height > 0 ? root.Window.height : 720
            }
            ListTitle {
                objectName: "switchModeTitle"
                width: parent.width
                text: Tr.t("switch_mode")
            }
            LoadingPlaceholder {
                width: parent.width
                visible: modes.listState === "loading"
            }
            MessagePlaceholder {
                objectName: "noModesMessage"
                width: parent.width
                visible: modes.listState === "empty"
                text: Tr.t("no_modes_available")
            }
            Repeater {
                model: modes.listState === "list" ? modes.rows : []
                delegate: PickListRow {
                    required property var modelData
                    // The row's own index, which its colour follows: redeclaring it would hide it.
                    required index
                    objectName: "modeRow_" + modelData.route
                    width: column.width
                    label: modelData.title
                    selected: modelData.selected
                    onClicked: modes.choose(index)
                }
            }
        }
    }
}
