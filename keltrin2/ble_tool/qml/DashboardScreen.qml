import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Keltrin
import Corvitag
import "qrc:/keltrin/ui_kit"
import "qrc:/keltrin/ble_tool"

// The badge-reader tool: the connection card, the battery bar while a reader is connected, and
// three pages (Scan, Tools, Settings) chosen on the bottom bar or by swiping. A page left is
// let go, with everything on it. Opened without a reader, it offers the picker once.
Page {
    id: page
    objectName: "bleDashboard"
    Material.theme: Material.Light
    Material.primary: BleTheme.primary
    Material.accent: BleTheme.primary
    background: Rectangle { color: BleTheme.surface }
    focus: true
    Keys.onEscapePressed: Navigator.pop()
    Keys.onBackPressed: Navigator.pop()

    readonly property bool landscape: width > height
    property alias dashboardState: tool

    DashboardState {
        id: tool
        container: BleToolScope.container
    }
    Component.onCompleted: Qt.callLater(tool.opened)
    StackView.onRemoved: {
        BleTheme.screenLeaving()
        BleTheme.dismissAtOnce([pickerSpinner, snackBar])
    }

    header: ToolBar {
        Material.background: BleTheme.surface
        Material.foreground: BleTheme.textOnSurface
        RowLayout {
            anchors.fill: parent
            ToolButton {
                objectName: "bleBackButton"
                icon.source: Theme.iconUrl("arrow_back", BleTheme.textOnSurface)
                icon.color: "transparent"
                ToolTip.text: Tr.t("back")
                ToolTip.visible: hovered
                onClicked: Navigator.pop()
            }
            Label {
                Layout.fillWidth: true
                // Beside the back arrow whichever way the page reads.
                horizontalAlignment: Text.AlignLeft
                text: Tr.t("ble_corvitag_ble")
                font.pixelSize: 18
                font.weight: Font.DemiBold
                elide: Text.ElideRight
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.topMargin: 8
        spacing: 0

        ConnectionPanel {
            Layout.fillWidth: true
            Layout.leftMargin: 8
            Layout.rightMargin: 8
            dashboard: tool
        }
        BatteryBar {
            objectName: "bleBatteryBar"
            Layout.fillWidth: true
            Layout.leftMargin: 8
            Layout.rightMargin: 8
            Layout.topMargin: 6
            visible: tool.connected
            look: tool.battery
        }
        SwipeView {
            id: pages
            objectName: "blePages"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.topMargin: 4
            clip: true
            currentIndex: navigation.currentIndex
            onCurrentIndexChanged: navigation.currentIndex = currentIndex

            Loader {
                active: SwipeView.isCurrentItem
                sourceComponent: LastTagPanel {}
            }
            Loader {
                active: SwipeView.isCurrentItem
                sourceComponent: Terminal {}
            }
            Loader {
                active: SwipeView.isCurrentItem
                sourceComponent: DeviceSettingsPanel {}
            }
        }
    }

    footer: TabBar {
        id: navigation
        objectName: "bleNavigation"
        Material.background: BleTheme.surfaceHighest
        Repeater {
            model: [{ key: "ble_scan", icon: "nfc" }, { key: "ble_tools", icon: "build" },
                    { key: "ble_settings", icon: "settings" }]
            TabButton {
                objectName: "bleNav_" + index
                display: AbstractButton.TextUnderIcon
                text: Tr.t(modelData.key)
                icon.source: Theme.iconUrl(modelData.icon, checked ? BleTheme.primary : BleTheme.muted)
                icon.color: "transparent"
                onClicked: pages.currentIndex = index
            }
        }
    }

    // The picker's spinner while the platform's pairing runs.
    Dialog {
        id: pickerSpinner
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        closePolicy: Popup.NoAutoClose
        visible: tool.picker.spinnerShown
        contentItem: BusyIndicator { objectName: "blePickerSpinner"; running: true }
    }

    AppSnackBar { id: snackBar; parent: Overlay.overlay }
    Connections {
        target: BleTheme
        function onSnackBarRequested(message, isError) { snackBar.show(message, isError, tool.snackBarDurationMs(isError)) }
    }
}
