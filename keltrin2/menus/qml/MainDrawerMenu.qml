import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Keltrin
import "qrc:/keltrin/ui_kit"

// The side drawer of every mode screen while demo mode is off: the head, the entries the profile,
// the login and the mode allow (the current screen's own tiles among them), and at its foot the
// Bluetooth LE reader's band. The frame gives the page's state, mode, tiles and activity-log flag.
Rectangle {
    id: root
    objectName: "mainDrawerMenu"
    property PageState pageState: null
    property int mode: 0
    property var tiles: []
    property bool isActivityLogView: false
    signal closeRequested()
    // Drawn on white whatever the style gives the drawer.
    color: "white"

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        MainDrawerMenuState {
            id: menu
            mode: root.mode
            isActivityLogView: root.isActivityLogView
            onCloseRequested: root.closeRequested()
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
                Repeater {
                    model: menu.headEntries
                    delegate: DrawerEntryRow {
                        required property var modelData
                        entry: modelData
                        onClicked: menu.activate(modelData.id)
                    }
                }
                DrawerTiles {
                    width: parent.width
                    tiles: root.tiles
                    pageState: root.pageState
                }
                Repeater {
                    model: menu.tailEntries
                    delegate: DrawerEntryRow {
                        required property var modelData
                        entry: modelData
                        onClicked: menu.activate(modelData.id)
                    }
                }
                // The debug activity generator's start and stop, following whether it runs. Kept
                // for trying a reader under load; no build shows it to the operator.
                DrawerEntryRow {
                    visible: false
                    entry: ({ id: "debug_activities", icon: "bug",
                              titleKey: SendDebugActivitiesHelper.running ? "stop_debug_activities"
                                                                          : "start_debug_activities" })
                    onClicked: SendDebugActivitiesHelper.startSendActivityTimer()
                }
            }
        }
        BleStatusBar {
            Layout.fillWidth: true
        }
    }
}
