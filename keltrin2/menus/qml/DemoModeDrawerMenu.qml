import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Keltrin
import "qrc:/keltrin/ui_kit"

// The side drawer of every mode screen in demo mode: the mode list, the current screen's tiles,
// the activity log and occupancy without password, the language, resetting the demo data and
// leaving demo mode.
Rectangle {
    id: root
    objectName: "demoModeDrawerMenu"
    property PageState pageState: null
    property var tiles: []
    signal closeRequested()
    // Drawn on white whatever the style gives the drawer.
    color: "white"

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        DemoModeDrawerMenuState {
            id: menu
            onCloseRequested: root.closeRequested()
            onResetRequested: resetDialog.open()
        }

        DrawerHeader {
            Layout.fillWidth: true
            screenHeight: root.Window.height > 0 ? root.Window.height : 720
        }
        Flickable {
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentHeight: entries.height
            boundsBehavior: Flickable.StopAtBounds
            Column {
                id: entries
                width: parent.width
                DrawerEntryRow {
                    entry: ({ id: "switch_mode", titleKey: "switch_mode", icon: "switch_mode" })
                    onClicked: menu.activate("switch_mode")
                }
                DrawerTiles {
                    width: parent.width
                    tiles: root.tiles
                    pageState: root.pageState
                }
                Repeater {
                    model: menu.entries
                    delegate: DrawerEntryRow {
                        required property var modelData
                        entry: modelData
                        onClicked: menu.activate(modelData.id)
                    }
                }
            }
        }

        DemoModeResetDialog {
            id: resetDialog
            parent: Overlay.overlay
            title: Tr.t("reset_demo_data")
            message: Tr.t("reset_demo_data_message")
            onConfirmed: menu.confirmReset()
            // Asked again next time: each opening is a new question.
            onOpened: answered = false
        }
    }
}
