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
        onMessage: function (key, argument, isError) { BleTheme.showAppSnackBar(key, argument, isError) }
    }
    Component.onCompleted: Qt.callLater(tool.opened)
    StackView.onRemoved: {
        BleTheme.screenLeaving()
        BleTheme.dismissAtOnce([picker, snackBar])
    }

    header: ToolBar {
        Material.background: BleTheme.surface
        Material.foreground: BleTheme.textOnSurface
        RowLayout {
            anchors.fill: parent
            ToolButton {
                objectName: "bleBackButton"
                contentItem: Item {
                    implicitWidth: 24
                    implicitHeight: 24
                    SvgIcon {
                        anchors.centerIn: parent
                        name: "arrow_back"
                        color: BleTheme.textOnSurface
                        mirror: Tr.rightToLeft
                    }
                }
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

    // The picker: the readers a Low Energy scan hears advertising the reader's service, as they
    // come; a pick closes it and the connection card shows the attempt. Reader names are outside
    // text.
    Dialog {
        id: picker
        objectName: "blePickerDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        closePolicy: Popup.NoAutoClose
        width: Math.min(480, (parent ? parent.width : 480) - 32)
        height: Math.min(implicitHeight, (parent ? parent.height : 600) - 48)
        padding: 0
        topPadding: 0
        header: ColumnLayout {
            spacing: 0
            Label {
                objectName: "blePickerTitle"
                Layout.fillWidth: true
                Layout.margins: 20
                Layout.bottomMargin: 12
                horizontalAlignment: Text.AlignLeft
                text: Tr.t("ble_picker_title")
                font.pixelSize: 18
                font.weight: Font.DemiBold
                elide: Text.ElideRight
            }
            ProgressBar {
                objectName: "blePickerSearching"
                Layout.fillWidth: true
                indeterminate: true
                visible: tool.picker.searching
                Material.accent: BleTheme.primary
            }
        }
        contentItem: ColumnLayout {
            objectName: "blePicker"
            spacing: 0
            // Why a search failed is the platform's own text.
            PlainLabel {
                objectName: tool.picker.searching ? "blePickerSearchingText"
                          : tool.picker.failure !== "" ? "blePickerFailure" : "blePickerNone"
                Layout.fillWidth: true
                Layout.margins: 16
                visible: tool.picker.readers.length === 0
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: tool.picker.searching ? Tr.t("ble_picker_searching")
                    : tool.picker.failure !== "" ? BleTheme.text("ble_search_failed", tool.picker.failure)
                    : Tr.t("ble_picker_none_found")
                color: tool.picker.failure !== "" && !tool.picker.searching ? BleTheme.error : BleTheme.muted
            }
            ListView {
                id: readerList
                objectName: "blePickerList"
                Layout.fillWidth: true
                Layout.preferredHeight: contentHeight
                Layout.fillHeight: true
                visible: count > 0
                clip: true
                interactive: contentHeight > height
                model: tool.picker.readers
                delegate: ItemDelegate {
                    objectName: "blePickerReader_" + index
                    width: ListView.view.width
                    contentItem: RowLayout {
                        spacing: 12
                        SvgIcon { name: "bluetooth"; size: 22; color: BleTheme.primary }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 0
                            PlainLabel {
                                Layout.fillWidth: true
                                horizontalAlignment: Text.AlignLeft
                                text: modelData.name
                                font.pixelSize: 15
                                elide: Text.ElideRight
                            }
                            PlainLabel {
                                horizontalAlignment: Text.AlignLeft
                                text: modelData.id
                                font.family: BleTheme.monospace
                                font.pixelSize: 12
                                color: BleTheme.muted
                            }
                        }
                        Label {
                            // A signed figure with its unit: in that order whichever way the page reads.
                            text: KitRules.isolateLeftToRight(BleTheme.text("ble_signal_dbm", modelData.rssi))
                            font.pixelSize: 12
                            color: BleTheme.muted
                        }
                        SvgIcon { name: "chevron_right"; size: 20; color: BleTheme.muted }
                    }
                    onClicked: tool.picker.pick(modelData.id)
                }
            }
        }
        footer: DialogButtonBox {
            Button {
                objectName: "blePickerSearchAgain"
                text: Tr.t("ble_picker_search_again")
                flat: true
                enabled: !tool.picker.searching
                DialogButtonBox.buttonRole: DialogButtonBox.ActionRole
                onClicked: tool.picker.searchAgain()
            }
            Button {
                objectName: "blePickerCancel"
                text: Tr.t("cancel")
                flat: true
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
        }
        onRejected: tool.picker.cancel()
        Connections {
            target: tool.picker
            function onShownChanged() { if (tool.picker.shown) picker.open(); else picker.close() }
        }
    }

    AppSnackBar { id: snackBar; parent: Overlay.overlay }
    Connections {
        target: BleTheme
        function onSnackBarRequested(message, isError) { snackBar.show(message, isError, tool.snackBarDurationMs(isError)) }
    }
}
