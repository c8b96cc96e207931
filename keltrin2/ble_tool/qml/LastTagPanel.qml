import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Keltrin
import Corvitag
import "qrc:/keltrin/ui_kit"

// The last tag read, large, with its bytes optionally reversed and each byte's bits mirrored;
// the options live only as long as the panel. The tag is outside text.
Rectangle {
    id: root
    objectName: "bleLastTagPanel"
    anchors.fill: parent
    anchors.margins: 8
    radius: 12
    color: BleTheme.card
    border.color: BleTheme.outlineVariant

    property alias tagState: tag
    // Its sheets go with it when the page is left.
    Connections {
        target: BleTheme
        function onScreenLeaving() { BleTheme.dismissAtOnce([formatSheet, readerInfo]) }
    }
    LastTagPanelState {
        id: tag
        container: BleToolScope.container
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            SvgIcon { name: "nfc"; size: 20; color: BleTheme.primary }
            Label { Layout.fillWidth: true; text: Tr.t("ble_last_tag"); font.pixelSize: 16; font.weight: Font.DemiBold }
            ToolButton {
                objectName: "bleTagFormatButton"
                icon.source: Theme.iconUrl("tune", BleTheme.muted)
                icon.color: "transparent"
                ToolTip.text: Tr.t("ble_tag_format_settings")
                ToolTip.visible: hovered
                onClicked: formatSheet.open()
            }
        }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Rectangle {
                anchors.centerIn: parent
                width: parent.width
                height: tagText.implicitHeight + 32
                visible: tag.transformedTag.length > 0
                radius: 12
                color: BleTheme.primaryContainer
                TextEdit {
                    id: tagText
                    objectName: "bleTagText"
                    anchors.centerIn: parent
                    width: parent.width - 24
                    readOnly: true
                    selectByMouse: true
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.WrapAnywhere
                    horizontalAlignment: TextEdit.AlignHCenter
                    text: tag.transformedTag
                    color: BleTheme.textOnPrimaryContainer
                    font.family: BleTheme.monospace
                    font.pixelSize: 24
                    font.weight: Font.DemiBold
                    font.letterSpacing: 1.5
                }
            }
            ColumnLayout {
                anchors.centerIn: parent
                visible: tag.transformedTag.length === 0
                spacing: 8
                SvgIcon {
                    Layout.alignment: Qt.AlignHCenter
                    name: tag.connected ? "contactless" : "nfc"
                    size: 48
                    color: BleTheme.outline
                }
                Label {
                    objectName: "bleTagEmpty"
                    Layout.alignment: Qt.AlignHCenter
                    text: tag.connected ? Tr.t("ble_waiting_for_tag") : Tr.t("ble_no_reader_connected_short")
                    color: BleTheme.muted
                    font.pixelSize: 14
                }
            }
        }
        Flow {
            Layout.fillWidth: true
            visible: tag.reverseBytes || tag.reverseBits
            spacing: 8
            Repeater {
                model: (tag.reverseBytes ? ["ble_rev_bytes"] : []).concat(tag.reverseBits ? ["ble_rev_bits"] : [])
                Rectangle {
                    objectName: "bleTagChip_" + modelData
                    width: chipLabel.implicitWidth + 20
                    height: 26
                    radius: 8
                    color: BleTheme.primaryContainer
                    Label {
                        id: chipLabel
                        anchors.centerIn: parent
                        text: Tr.t(modelData)
                        font.pixelSize: 12
                        color: BleTheme.textOnPrimaryContainer
                    }
                }
            }
        }
        Button {
            objectName: "bleReaderInfoButton"
            Layout.fillWidth: true
            flat: true
            icon.source: Theme.iconUrl("info", BleTheme.primary)
            icon.color: "transparent"
            text: Tr.t("ble_reader_info")
            background: Rectangle { radius: 18; color: "transparent"; border.color: BleTheme.outline; implicitHeight: 40 }
            onClicked: readerInfo.openNow()
        }
    }

    Drawer {
        id: formatSheet
        objectName: "bleTagFormatSheet"
        parent: Overlay.overlay
        edge: Qt.BottomEdge
        width: parent ? parent.width : 0
        height: formatColumn.implicitHeight + 16
        background: Rectangle { color: BleTheme.card; radius: 16 }
        ColumnLayout {
            id: formatColumn
            width: parent.width
            spacing: 0
            SheetHeader { Layout.fillWidth: true; title: Tr.t("ble_tag_format_settings") }
            Repeater {
                model: [{ id: "bytes", title: "ble_reverse_bytes", subtitle: "ble_reverse_bytes_hint" },
                        { id: "bits", title: "ble_reverse_bits", subtitle: "ble_reverse_bits_hint" }]
                RowLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 8
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 0
                        Label { text: Tr.t(modelData.title); font.pixelSize: 15 }
                        Label { text: Tr.t(modelData.subtitle); font.pixelSize: 12; color: BleTheme.muted }
                    }
                    Switch {
                        objectName: "bleReverse_" + modelData.id
                        checked: modelData.id === "bytes" ? tag.reverseBytes : tag.reverseBits
                        onToggled: {
                            if (modelData.id === "bytes") tag.reverseBytes = checked
                            else tag.reverseBits = checked
                        }
                    }
                }
            }
        }
    }

    // Read once when it opens; it does not follow later changes.
    Dialog {
        id: readerInfo
        objectName: "bleReaderInfoDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        width: Math.min(420, (parent ? parent.width : 420) - 32)
        title: Tr.t("ble_reader_information")
        property var rows: []
        function openNow() {
            const scope = BleToolScope.container
            const connection = scope ? scope.connection : null
            const battery = scope ? scope.battery : null
            const connected = !!connection && connection.isConnected
            const name = connection ? connection.connectedDeviceName : ""
            rows = [
                { icon: "bluetooth", label: "ble_device", value: name.length > 0 ? name : Tr.t("ble_not_connected_value"), tone: "" },
                { icon: "battery_full", label: "ble_battery", tone: "",
                  value: !battery || !battery.hasLevel ? Tr.t("ble_unknown") : battery.level === -1 ? Tr.t("ble_not_available")
                                                       : battery.level + "%" },
                { icon: "power", label: "ble_charging", value: battery && battery.isCharging ? Tr.t("yes") : Tr.t("no"), tone: "" },
                { icon: "circle", label: "ble_status", value: connected ? Tr.t("ble_connected") : Tr.t("ble_disconnected"),
                  tone: connected ? "primary" : "error" }
            ]
            open()
        }
        contentItem: ColumnLayout {
            spacing: 12
            Repeater {
                model: readerInfo.rows
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 12
                    SvgIcon { name: modelData.icon; size: 20; color: BleTheme.muted }
                    Label { text: Tr.t(modelData.label); font.pixelSize: 14 }
                    PlainLabel {
                        objectName: "bleReaderInfo_" + modelData.label
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignRight
                        text: modelData.value
                        color: modelData.tone === "primary" ? BleTheme.primary : modelData.tone === "error" ? BleTheme.error : BleTheme.textOnSurface
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                        elide: Text.ElideRight
                    }
                }
            }
        }
        footer: DialogButtonBox {
            Button { objectName: "bleReaderInfoClose"; text: Tr.t("close"); flat: true; onClicked: readerInfo.close() }
        }
    }
}
