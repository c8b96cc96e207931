import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Keltrin
import "qrc:/keltrin/base"
import "qrc:/keltrin/ui_kit"

// The scanner sled's settings: its SDK, what it reports of itself, continuous proximity reading,
// manual triggers and the last read. A page of the settings on the page frame, with a back arrow.
PageFrame {
    id: page
    objectName: "grabbaSettingsPage"

    pageState: GrabbaSettingsPageState { id: sled }
    title: Tr.t("grabba_settings")
    showBackArrow: true
    drawerEnableOpenDragGesture: false

    component Divider: Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: "#1F000000" }
    component ValueRow: RowLayout {
        property string label
        property string value
        Layout.fillWidth: true
        Layout.minimumHeight: 48
        Label { text: parent.label; font.pixelSize: 16; Layout.fillWidth: true; elide: Text.ElideRight }
        PlainLabel { text: parent.value; font.pixelSize: 16; color: "#616161" }
    }

    Flickable {
        anchors.fill: parent
        contentHeight: rows.implicitHeight + 24
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }

        ColumnLayout {
            id: rows
            x: 16
            y: 12
            // Clear of the scroll bar on the right.
            width: parent.width - 44
            spacing: 0

            RowLayout {
                Layout.fillWidth: true
                Layout.minimumHeight: 56
                Label { text: Tr.t("grabba_sdk"); font.pixelSize: 16; Layout.fillWidth: true }
                ComboBox {
                    objectName: "sdkTypeBox"
                    implicitContentWidthPolicy: ComboBox.WidestText
                    textRole: "text"
                    valueRole: "value"
                    model: [{ text: Tr.t("grabba_new_sdk"), value: "new_sdk" },
                            { text: Tr.t("grabba_legacy_sdk"), value: "legacy" }]
                    currentIndex: sled.sdkType === "new_sdk" ? 0 : 1
                    onActivated: index => sled.chooseSdkType(index === 0 ? "new_sdk" : "legacy")
                }
            }
            Divider {}
            PlainLabel { objectName: "driverRow"; text: sled.driverText; font.pixelSize: 16; Layout.minimumHeight: 48; verticalAlignment: Text.AlignVCenter }
            Divider {}
            PlainLabel { objectName: "readerRow"; text: sled.readerText; font.pixelSize: 16; Layout.minimumHeight: 48; verticalAlignment: Text.AlignVCenter }
            Divider {}
            ValueRow { objectName: "modelRow"; label: Tr.t("model"); value: sled.model }
            Divider {}
            ValueRow { objectName: "buildRow"; label: Tr.t("build_number"); value: sled.buildNumber }
            Divider {}
            ValueRow { objectName: "driverVersionRow"; label: Tr.t("driver_version"); value: sled.driverVersion }
            Divider {}
            ValueRow { objectName: "platformRow"; label: "Platform"; value: sled.platform }
            Divider {}
            ValueRow { objectName: "batteryRow"; label: Tr.t("battery_level"); value: sled.batteryLevel }
            Divider {}
            ItemDelegate {
                objectName: "checkConnectionRow"
                Layout.fillWidth: true
                text: Tr.t("check_grabba_connection")
                font.pixelSize: 16
                onClicked: sled.checkConnectionWithToast()
            }
            Divider {}
            CheckBox {
                objectName: "continuousScanBox"
                Layout.fillWidth: true
                text: Tr.t("enable_continues_proxcard_scan")
                font.pixelSize: 16
                checked: sled.continuousScan
                onToggled: {
                    const wanted = checked
                    checked = Qt.binding(() => sled.continuousScan)
                    sled.setContinuousScan(wanted)
                }
            }
            Divider {}
            ItemDelegate {
                objectName: "triggerProxcardRow"
                Layout.fillWidth: true
                text: Tr.t("trigger_proxcard")
                font.pixelSize: 16
                enabled: sled.proxcardTriggerEnabled
                onClicked: sled.triggerProxcard()
            }
            Divider {}
            ItemDelegate {
                objectName: "triggerBarcodeRow"
                Layout.fillWidth: true
                text: Tr.t("trigger_barcode")
                font.pixelSize: 16
                enabled: sled.barcodeTriggerEnabled
                onClicked: sled.triggerBarcode()
            }
            Divider {}
            CheckBox {
                objectName: "showRawDataBox"
                Layout.fillWidth: true
                text: Tr.t("show_grabba_output")
                font.pixelSize: 16
                checked: sled.showRawData
                onToggled: sled.setShowRawData(checked)
            }
            Divider {}
            ValueRow { objectName: "lastTagRow"; label: Tr.t("last_tag_"); value: sled.lastTag }
        }
    }
}
