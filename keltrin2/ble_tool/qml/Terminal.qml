import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Dialogs
import QtQuick.Layouts
import Keltrin
import Corvitag
import "qrc:/keltrin/ui_kit"

// The Tools page: the reader's output over a command line to its serial port, and the firmware
// upload. A tab left is let go with what it showed.
Item {
    id: root
    objectName: "bleTerminal"
    anchors.fill: parent

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        TabBar {
            id: tabs
            Layout.fillWidth: true
            Material.background: "transparent"
            Repeater {
                model: ["ble_reader", "ble_firmware"]
                TabButton {
                    objectName: "bleTerminalTab_" + index
                    text: Tr.t(modelData)
                    font.pixelSize: 13
                    font.weight: checked ? Font.DemiBold : Font.Normal
                    onClicked: tabs.currentIndex = index
                }
            }
        }
        Loader {
            Layout.fillWidth: true
            Layout.fillHeight: true
            sourceComponent: tabs.currentIndex === 0 ? readerTab : firmwareTab
        }
    }

    Component {
        id: readerTab
        ColumnLayout {
            objectName: "bleReaderTab"
            spacing: 8
            ReaderTabState {
                id: reader
                container: BleToolScope.container
                onMessage: function (key, argument, isError) { BleTheme.showAppSnackBar(key, argument, isError) }
            }
            DataMonitor {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.leftMargin: 8
                Layout.rightMargin: 8
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 8
                Layout.rightMargin: 8
                Layout.bottomMargin: 8
                spacing: 8
                Button {
                    objectName: "bleModeChip"
                    flat: true
                    text: reader.textMode ? "ASCII" : "HEX"
                    font.family: BleTheme.monospace
                    background: Rectangle { radius: 8; color: BleTheme.primaryContainer; implicitHeight: 36 }
                    onClicked: reader.textMode = !reader.textMode
                }
                TextField {
                    objectName: "bleCommandField"
                    Layout.fillWidth: true
                    text: reader.command
                    onTextEdited: reader.command = text
                    placeholderText: reader.textMode ? Tr.t("ble_serial_command_hint") : Tr.t("ble_hex_bytes_hint")
                    font.family: BleTheme.monospace
                    font.pixelSize: 13
                    onAccepted: reader.send()
                }
                Button {
                    objectName: "bleSendButton"
                    Material.background: BleTheme.primary
                    Material.foreground: BleTheme.textOnPrimary
                    enabled: reader.connected && !reader.sending
                    text: reader.sending ? "" : Tr.t("ble_send")
                    BusyIndicator { anchors.centerIn: parent; visible: reader.sending; running: visible; width: 24; height: 24 }
                    onClicked: reader.send()
                }
            }
        }
    }

    Component {
        id: firmwareTab
        Flickable {
            objectName: "bleFirmwareTab"
            property alias firmwareState: firmware
            contentHeight: card.implicitHeight + 16
            clip: true
            FirmwareTabState {
                id: firmware
                container: BleToolScope.container
                onMessage: function (key, argument, isError) { BleTheme.showAppSnackBar(key, argument, isError) }
            }
            readonly property var transfer: BleToolScope.container ? BleToolScope.container.fileTransfer : null
            Rectangle {
                id: card
                x: 8
                y: 8
                width: parent.width - 16
                implicitHeight: column.implicitHeight + 24
                radius: 12
                color: BleTheme.card
                border.color: BleTheme.outlineVariant
                ColumnLayout {
                    id: column
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.margins: 12
                    spacing: 10
                    RowLayout {
                        SvgIcon { name: "memory"; size: 20; color: BleTheme.primary }
                        Label { text: Tr.t("ble_program_reader"); font.pixelSize: 16; font.weight: Font.DemiBold }
                    }
                    Rectangle {
                        visible: firmware.selectedFileName.length > 0
                        Layout.fillWidth: true
                        implicitHeight: 36
                        radius: 8
                        color: BleTheme.surfaceHighest
                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: 10
                            anchors.rightMargin: 4
                            SvgIcon { name: "description"; size: 18; color: BleTheme.muted }
                            PlainLabel {
                                objectName: "bleFirmwareFile"
                                Layout.fillWidth: true
                                text: firmware.selectedFileName
                                elide: Text.ElideRight
                                maximumLineCount: 1
                            }
                            ToolButton {
                                visible: !firmware.programming
                                icon.source: Theme.iconUrl("close", BleTheme.muted)
                                icon.color: "transparent"
                                onClicked: firmware.clearSelection()
                            }
                        }
                    }
                    Button {
                        id: uploadButton
                        objectName: "bleUploadFirmware"
                        Layout.fillWidth: true
                        enabled: firmware.connected && !firmware.programming
                        Material.background: BleTheme.primaryContainer
                        Material.foreground: BleTheme.textOnPrimaryContainer
                        // The words as shown; `text` doubles an "&" so that it is not read as a shortcut mark.
                        readonly property string caption: firmware.programming ? Tr.t("ble_programming") : Tr.t("ble_select_upload_firmware")
                        text: KitRules.literalLabel(caption)
                        // While programming, a small spinner where the upload icon stands.
                        contentItem: Item {
                            implicitWidth: uploadRow.implicitWidth
                            implicitHeight: uploadRow.implicitHeight
                            Row {
                                id: uploadRow
                                anchors.centerIn: parent
                                spacing: 8
                                BusyIndicator {
                                    objectName: "bleProgrammingSpinner"
                                    anchors.verticalCenter: parent.verticalCenter
                                    visible: firmware.programming
                                    running: visible
                                    width: 20
                                    height: 20
                                    padding: 0
                                    Material.accent: BleTheme.textOnPrimaryContainer
                                }
                                SvgIcon {
                                    anchors.verticalCenter: parent.verticalCenter
                                    visible: !firmware.programming
                                    name: "upload"
                                    size: 18
                                    color: uploadButton.enabled ? BleTheme.textOnPrimaryContainer : BleTheme.outline
                                }
                                Label {
                                    objectName: "bleUploadFirmwareCaption"
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: uploadButton.caption
                                    font: uploadButton.font
                                    color: uploadButton.enabled ? BleTheme.textOnPrimaryContainer : BleTheme.outline
                                }
                            }
                        }
                        onClicked: if (firmware.mayPickFile()) picker.open()
                    }
                    ColumnLayout {
                        visible: !!transfer && transfer.isUploading
                        Layout.fillWidth: true
                        ProgressBar {
                            objectName: "bleFirmwareProgress"
                            Layout.fillWidth: true
                            value: transfer ? transfer.progress : 0
                        }
                        Label {
                            Layout.fillWidth: true
                            horizontalAlignment: Text.AlignHCenter
                            text: transfer && transfer.statusKey.length > 0 ? BleTheme.text(transfer.statusKey, transfer.statusArgument) : ""
                            font.pixelSize: 11
                        }
                    }
                    Button {
                        objectName: "bleAbortFirmware"
                        visible: firmware.programming
                        Layout.fillWidth: true
                        flat: true
                        icon.source: Theme.iconUrl("stop", BleTheme.error)
                        icon.color: "transparent"
                        text: Tr.t("ble_abort")
                        Material.foreground: BleTheme.error
                        background: Rectangle { radius: 18; color: "transparent"; border.color: BleTheme.error; implicitHeight: 40 }
                        onClicked: firmware.abortProgramming()
                    }
                }
            }
            FileDialog {
                id: picker
                nameFilters: ["Firmware (*.bin *.bix)"]
                onAccepted: firmware.program(selectedFile.toString())
            }
        }
    }
}
