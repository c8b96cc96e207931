import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Keltrin
import "qrc:/keltrin/ui_kit"

// The connection card: the reader connected, an attempt under way, or none, with the actions
// that go with each. Everything it shows is the connection's state; the reader's name is
// outside text.
Rectangle {
    id: root
    objectName: "bleConnectionCard"
    property var dashboard
    readonly property var connection: dashboard && dashboard.container ? dashboard.container.connection : null
    readonly property var history: dashboard && dashboard.container ? dashboard.container.deviceHistory : null
    readonly property bool isConnected: !!connection && connection.isConnected
    readonly property bool isConnecting: !!connection && connection.isConnecting

    implicitHeight: row.implicitHeight + 24
    Connections {
        target: BleTheme
        function onScreenLeaving() { BleTheme.dismissAtOnce([historySheet]) }
    }
    radius: 12
    color: BleTheme.card
    border.color: BleTheme.outlineVariant

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 12
        spacing: 12

        Rectangle {
            width: 36
            height: 36
            radius: 18
            color: root.isConnected ? BleTheme.primaryContainer : BleTheme.surfaceHighest
            SvgIcon {
                anchors.centerIn: parent
                visible: !root.isConnecting
                name: root.isConnected ? "bluetooth_connected" : "bluetooth_disabled"
                size: 20
                color: root.isConnected ? BleTheme.textOnPrimaryContainer : BleTheme.muted
            }
            BusyIndicator {
                anchors.centerIn: parent
                visible: root.isConnecting
                running: visible
                width: 28
                height: 28
                Material.accent: BleTheme.primary
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            PlainLabel {
                objectName: "bleConnectionTitle"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignLeft
                text: root.isConnected ? (root.connection.connectedDeviceName || Tr.t("ble_unknown_device"))
                    : root.isConnecting ? Tr.t("ble_connecting") : Tr.t("ble_no_reader_connected")
                font.pixelSize: 15
                font.weight: Font.DemiBold
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            RowLayout {
                visible: root.isConnected
                spacing: 6
                Rectangle { width: 6; height: 6; radius: 3; color: BleTheme.primary }
                Label { objectName: "bleConnectedWord"; text: Tr.t("ble_connected"); font.pixelSize: 12; color: BleTheme.muted }
            }
            PlainLabel {
                objectName: "bleConnectionStatus"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignLeft
                visible: root.isConnecting
                text: root.connection ? BleTheme.text(root.connection.statusKey, root.connection.statusArgument) : ""
                font.pixelSize: 12
                color: BleTheme.muted
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }
        ToolButton {
            objectName: "bleRecentDevices"
            visible: !root.isConnected && !root.isConnecting && !!root.history && root.history.devices.length > 0
            icon.source: Theme.iconUrl("history", BleTheme.muted)
            icon.color: "transparent"
            ToolTip.text: Tr.t("ble_recent_devices")
            ToolTip.visible: hovered
            onClicked: historySheet.openWith(root.dashboard.recentDevices())
        }
        Button {
            objectName: root.isConnected ? "bleDisconnect" : root.isConnecting ? "bleCancelConnection" : "bleFindReader"
            // Filled for the way forward, tonal for leaving or giving up.
            readonly property bool filled: !root.isConnected && !root.isConnecting
            Material.background: filled ? BleTheme.primary : BleTheme.primaryContainer
            Material.foreground: filled ? BleTheme.textOnPrimary : BleTheme.textOnPrimaryContainer
            icon.source: Theme.iconUrl(root.isConnected ? "link_off" : root.isConnecting ? "close" : "search",
                                       filled ? BleTheme.textOnPrimary : BleTheme.textOnPrimaryContainer)
            icon.color: "transparent"
            text: root.isConnected ? Tr.t("ble_disconnect") : root.isConnecting ? Tr.t("cancel") : Tr.t("ble_find_reader")
            onClicked: {
                if (root.isConnected) root.dashboard.disconnectReader()
                else if (root.isConnecting) root.dashboard.cancelConnection()
                else root.dashboard.findReader()
            }
        }
    }

    // The recent readers as they were when it opened; a choice closes it before connecting.
    Drawer {
        id: historySheet
        objectName: "bleRecentDevicesSheet"
        property var devices: []
        function openWith(list) { devices = list; open() }
        parent: Overlay.overlay
        edge: Qt.BottomEdge
        width: parent ? parent.width : 0
        height: Math.min(sheetColumn.implicitHeight, (parent ? parent.height : 600) * 0.7)
        background: Rectangle { color: BleTheme.card; radius: 16 }
        ColumnLayout {
            id: sheetColumn
            width: parent.width
            spacing: 0
            SheetHeader {
                Layout.fillWidth: true
                title: Tr.t("ble_recent_devices")
                trailing: Button {
                    objectName: "bleRecentDevicesClose"
                    flat: true
                    text: Tr.t("close")
                    onClicked: historySheet.close()
                }
            }
            Repeater {
                model: historySheet.devices
                ItemDelegate {
                    objectName: "bleRecentDevice_" + index
                    Layout.fillWidth: true
                    contentItem: RowLayout {
                        spacing: 12
                        SvgIcon { name: "bluetooth"; size: 22; color: BleTheme.primary }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 0
                            PlainLabel {
                                Layout.fillWidth: true
                                text: modelData.name.length > 0 ? modelData.name : Tr.t("ble_unknown_device")
                                font.pixelSize: 15
                                elide: Text.ElideRight
                            }
                            PlainLabel {
                                text: modelData.id
                                font.family: BleTheme.monospace
                                font.pixelSize: 12
                                color: BleTheme.muted
                            }
                        }
                        SvgIcon { name: "chevron_right"; size: 20; color: BleTheme.muted }
                    }
                    onClicked: {
                        const id = modelData.id
                        historySheet.close()
                        root.dashboard.connectToRecent(id)
                    }
                }
            }
            Item { Layout.preferredHeight: 8 }
        }
    }
}
