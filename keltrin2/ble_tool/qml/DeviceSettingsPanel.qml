import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Keltrin
import Corvitag
import "qrc:/keltrin/ui_kit"

// The reader's settings: read from it when the panel opens and when it connects again, shown in
// seven cards that write changes back. While a read runs the cards are gone; they come back
// with their first values. The reader's name is outside text.
Item {
    id: root
    objectName: "bleSettingsPanel"
    anchors.fill: parent

    readonly property var scope: BleToolScope.container
    property alias panelState: panel
    DeviceSettingsPanelState {
        id: panel
        container: BleToolScope.container
        onMessage: function (key, argument, isError) { BleTheme.showAppSnackBar(key, argument, isError) }
    }
    Component.onCompleted: Qt.callLater(panel.refresh)

    function say(key, argument, isError) { BleTheme.showAppSnackBar(key, argument, isError) }

    // --- Shared parts -----------------------------------------------------------------------------

    component SettingsCard: Rectangle {
        id: card
        property string icon
        property string title
        property alias trailing: trailingRow.data
        default property alias body: bodyColumn.data
        Layout.fillWidth: true
        implicitHeight: cardColumn.implicitHeight + 24
        radius: 12
        color: BleTheme.card
        border.color: BleTheme.outlineVariant
        ColumnLayout {
            id: cardColumn
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 12
            spacing: 8
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                SvgIcon { name: card.icon; size: 20; color: BleTheme.primary }
                Label { Layout.fillWidth: true; text: card.title; font.pixelSize: 15; font.weight: Font.DemiBold }
                Row { id: trailingRow; spacing: 0 }
            }
            ColumnLayout { id: bodyColumn; Layout.fillWidth: true; spacing: 6 }
        }
    }
    component InfoRow: RowLayout {
        property string label
        property string value
        Layout.fillWidth: true
        Label { text: parent.label; font.pixelSize: 12; color: BleTheme.muted }
        PlainLabel {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignRight
            text: parent.value
            font.pixelSize: 12
            font.weight: Font.Medium
            elide: Text.ElideRight
        }
    }
    component ErrorRow: Label {
        property string message
        Layout.fillWidth: true
        text: message
        color: BleTheme.error
        font.pixelSize: 12
        wrapMode: Text.Wrap
    }
    component LoadingRow: BusyIndicator { Layout.alignment: Qt.AlignHCenter; implicitWidth: 28; implicitHeight: 28 }
    component FeedbackToggle: RowLayout {
        property string label
        property string icon
        property alias checked: toggle.checked
        property alias switchEnabled: toggle.enabled
        signal toggled(bool value)
        Layout.fillWidth: true
        SvgIcon { name: parent.icon; size: 18; color: BleTheme.muted }
        Label { Layout.fillWidth: true; text: parent.label; font.pixelSize: 14 }
        Switch { id: toggle; onToggled: parent.toggled(checked) }
    }
    component ActionRow: ItemDelegate {
        property string iconName
        property string title
        property string subtitle
        property color tint: BleTheme.muted
        property color titleColor: BleTheme.textOnSurface
        Layout.fillWidth: true
        background: Rectangle { radius: 8; color: parent.down ? BleTheme.surfaceHighest : "transparent" }
        contentItem: RowLayout {
            spacing: 12
            SvgIcon { name: parent.parent.iconName; size: 20; color: parent.parent.tint }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0
                Label { Layout.fillWidth: true; text: parent.parent.parent.title; font.weight: Font.Medium; color: parent.parent.parent.titleColor }
                Label { Layout.fillWidth: true; text: parent.parent.parent.subtitle; font.pixelSize: 12; color: BleTheme.muted }
            }
            SvgIcon { name: "chevron_right"; size: 18; color: BleTheme.muted }
        }
    }
    component ConfirmDialog: Dialog {
        id: confirmation
        property string text
        // The button that goes ahead; each dialog may name its action.
        property string confirmText: Tr.t("confirm")
        signal confirmed()
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        width: Math.min(440, (parent ? parent.width : 440) - 32)
        contentItem: Label { text: confirmation.text; wrapMode: Text.Wrap }
        footer: DialogButtonBox {
            Button { objectName: "bleConfirmCancel"; text: Tr.t("cancel"); flat: true; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
            Button { objectName: "bleConfirmOk"; text: confirmation.confirmText; flat: true; DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole }
        }
        onAccepted: confirmed()
    }

    // --- The three views --------------------------------------------------------------------------

    ColumnLayout {
        anchors.centerIn: parent
        visible: !panel.connected
        SvgIcon { Layout.alignment: Qt.AlignHCenter; name: "bluetooth_disabled"; size: 48; color: BleTheme.outline }
        Label { objectName: "bleSettingsDisconnected"; text: Tr.t("ble_connect_to_view_settings"); color: BleTheme.muted }
    }
    ColumnLayout {
        anchors.centerIn: parent
        visible: panel.connected && panel.loading
        BusyIndicator { Layout.alignment: Qt.AlignHCenter; running: parent.visible }
        Label { objectName: "bleSettingsLoading"; text: Tr.t("ble_loading_device_settings"); color: BleTheme.muted }
    }
    Loader {
        anchors.fill: parent
        active: panel.connected && !panel.loading
        sourceComponent: cardList
    }

    Component {
        id: cardList
        Flickable {
            id: flick
            objectName: "bleSettingsList"
            contentHeight: cards.implicitHeight + 12 + 24
            clip: true
            boundsBehavior: Flickable.DragOverBounds
            onDragEnded: if (contentY < -80) panel.refresh()
            Connections {
                target: BleTheme
                function onScreenLeaving() {
                    BleTheme.dismissAtOnce([nameDialog, resetColorsDialog, colorPicker, serialDialog, defaultsDialog,
                                            factoryDialog])
                }
            }
            ScrollBar.vertical: ScrollBar {}
            ColumnLayout {
                id: cards
                x: 12
                y: 12
                width: flick.width - 24
                spacing: 8

                // Device information, with the reader's own version asked over its serial port.
                SettingsCard {
                    objectName: "bleDeviceInfoCard"
                    icon: "info"
                    title: Tr.t("ble_device_info")
                    DeviceInfoCardState { id: info; container: root.scope }
                    trailing: ToolButton {
                        objectName: "bleRefreshInfo"
                        icon.source: Theme.iconUrl("refresh", BleTheme.muted)
                        icon.color: "transparent"
                        ToolTip.text: Tr.t("ble_refresh_device_info")
                        ToolTip.visible: hovered
                        onClicked: info.refresh()
                    }
                    LoadingRow { visible: !!root.scope && root.scope.deviceInfo.loading }
                    ErrorRow { visible: !!root.scope && root.scope.deviceInfo.hasError; message: root.scope ? root.scope.deviceInfo.errorText : "" }
                    Label {
                        readonly property var holder: root.scope ? root.scope.deviceInfo : null
                        visible: !!holder && !holder.loading && !holder.hasError && !holder.hasValue
                        text: Tr.t("ble_no_device_info")
                        color: BleTheme.muted
                    }
                    ColumnLayout {
                        id: infoValues
                        readonly property var holder: root.scope ? root.scope.deviceInfo : null
                        visible: !!holder && holder.hasValue
                        Layout.fillWidth: true
                        InfoRow { label: Tr.t("ble_hardware_rev"); value: infoValues.holder && infoValues.holder.hasValue ? infoValues.holder.value.hardwareVersion : "" }
                        InfoRow { label: Tr.t("ble_module_fw"); value: infoValues.holder && infoValues.holder.hasValue ? infoValues.holder.value.firmwareVersion : "" }
                        InfoRow { label: Tr.t("ble_max_mtu"); value: infoValues.holder && infoValues.holder.hasValue ? String(infoValues.holder.value.maxMtu) : "" }
                        InfoRow {
                            objectName: "bleCapabilities"
                            label: Tr.t("ble_capabilities")
                            value: infoValues.holder && infoValues.holder.hasValue ? info.capabilitiesText(infoValues.holder.value.capabilities) : ""
                        }
                        Rectangle { Layout.fillWidth: true; height: 1; color: BleTheme.outlineVariant }
                        RowLayout {
                            Layout.fillWidth: true
                            visible: !info.hasVersion
                            Label { text: Tr.t("ble_reader_version"); font.pixelSize: 12; color: info.querying ? "grey" : BleTheme.muted }
                            Item { Layout.fillWidth: true }
                            BusyIndicator { visible: info.querying; running: visible; implicitWidth: 20; implicitHeight: 20 }
                            Button {
                                objectName: "bleQueryVersion"
                                visible: !info.querying
                                flat: true
                                text: Tr.t("ble_query")
                                onClicked: info.startQuery()
                            }
                        }
                        InfoRow { visible: info.hasVersion; objectName: "bleReaderVersion"; label: Tr.t("ble_reader_version"); value: info.versionText }
                    }
                }

                // The reader's name.
                SettingsCard {
                    objectName: "bleDeviceNameCard"
                    icon: "label"
                    title: Tr.t("ble_device_name")
                    DeviceNameCardState {
                        id: nameCard
                        container: root.scope
                        onMessage: function (key, argument, isError) { root.say(key, argument, isError) }
                    }
                    trailing: ToolButton {
                        objectName: "bleEditName"
                        icon.source: Theme.iconUrl("edit", BleTheme.muted)
                        icon.color: "transparent"
                        ToolTip.text: Tr.t("ble_edit_name")
                        ToolTip.visible: hovered
                        onClicked: nameDialog.openWith(root.scope && root.scope.deviceName.hasValue ? root.scope.deviceName.value : "")
                    }
                    LoadingRow { visible: !!root.scope && root.scope.deviceName.loading }
                    ErrorRow { visible: !!root.scope && root.scope.deviceName.hasError; message: root.scope ? root.scope.deviceName.errorText : "" }
                    PlainLabel {
                        objectName: "bleDeviceNameText"
                        visible: !!root.scope && !root.scope.deviceName.loading && !root.scope.deviceName.hasError
                        text: root.scope && root.scope.deviceName.hasValue ? root.scope.deviceName.value : Tr.t("ble_not_set")
                        font.pixelSize: 16
                    }
                }

                // Feedback: four switches and the brightness, sent by Apply.
                SettingsCard {
                    objectName: "bleFeedbackCard"
                    icon: "notifications"
                    title: Tr.t("ble_feedback")
                    FeedbackCardState {
                        id: feedback
                        container: root.scope
                        onMessage: function (key, argument, isError) { root.say(key, argument, isError) }
                    }
                    FeedbackToggle { label: Tr.t("ble_led"); icon: "lightbulb"; checked: feedback.led; switchEnabled: feedback.connected; onToggled: v => feedback.led = v }
                    FeedbackToggle { label: Tr.t("ble_buzzer"); icon: "volume"; checked: feedback.buzzer; switchEnabled: feedback.connected; onToggled: v => feedback.buzzer = v }
                    FeedbackToggle { label: Tr.t("ble_vibrate"); icon: "vibration"; checked: feedback.vibrate; switchEnabled: feedback.connected; onToggled: v => feedback.vibrate = v }
                    FeedbackToggle { label: Tr.t("ble_serial_echo"); icon: "cable"; checked: feedback.serialEcho; switchEnabled: feedback.connected; onToggled: v => feedback.serialEcho = v }
                    RowLayout {
                        Layout.fillWidth: true
                        SvgIcon { name: "brightness"; size: 18; color: BleTheme.muted }
                        Label { text: Tr.t("ble_brightness"); font.pixelSize: 14 }
                        ValueSlider {
                            id: brightnessSlider
                            objectName: "bleBrightnessSlider"
                            Layout.fillWidth: true
                            from: 0; to: 100; stepSize: 5; snapMode: Slider.SnapAlways
                            enabled: feedback.connected
                            value: feedback.brightness
                            valueText: Math.round(feedback.brightness) + "%"
                            onMoved: feedback.brightness = value
                        }
                        Label { objectName: "bleBrightnessText"; text: brightnessSlider.valueText; font.pixelSize: 12 }
                    }
                    Button {
                        objectName: "bleFeedbackApply"
                        Layout.fillWidth: true
                        enabled: feedback.connected && !feedback.applying
                        Material.background: BleTheme.primaryContainer
                        Material.foreground: BleTheme.textOnPrimaryContainer
                        text: feedback.applying ? "" : Tr.t("ble_apply")
                        BusyIndicator { anchors.centerIn: parent; visible: feedback.applying; running: visible; width: 24; height: 24 }
                        onClicked: feedback.startApply()
                    }
                }

                // LED colours: sixteen chips, each opening the colour picker.
                SettingsCard {
                    objectName: "bleColorCard"
                    icon: "palette"
                    title: Tr.t("ble_led_colors")
                    ColorPaletteCardState {
                        id: colors
                        container: root.scope
                        onMessage: function (key, argument, isError) { root.say(key, argument, isError) }
                    }
                    trailing: [
                        ToolButton {
                            icon.source: Theme.iconUrl("refresh", BleTheme.muted)
                            icon.color: "transparent"
                            ToolTip.text: Tr.t("ble_reload_palette")
                            ToolTip.visible: hovered
                            onClicked: colors.reload()
                        },
                        ToolButton {
                            objectName: "bleResetColors"
                            icon.source: Theme.iconUrl("restore", BleTheme.muted)
                            icon.color: "transparent"
                            ToolTip.text: Tr.t("ble_reset_to_defaults")
                            ToolTip.visible: hovered
                            onClicked: resetColorsDialog.open()
                        }
                    ]
                    LoadingRow { visible: !!root.scope && root.scope.colorPalette.loading }
                    ErrorRow { visible: !!root.scope && root.scope.colorPalette.hasError; message: root.scope ? root.scope.colorPalette.errorText : "" }
                    Flow {
                        Layout.fillWidth: true
                        visible: !!root.scope && !root.scope.colorPalette.loading && !root.scope.colorPalette.hasError
                        spacing: 8
                        Repeater {
                            model: colors.chips
                            AbstractButton {
                                objectName: "bleColorChip_" + modelData.slotId
                                enabled: !!root.scope && root.scope.colorPalette.hasValue
                                implicitWidth: chipRow.implicitWidth + 16
                                implicitHeight: 30
                                background: Rectangle { radius: 8; color: "transparent"; border.color: BleTheme.outlineVariant }
                                contentItem: Row {
                                    id: chipRow
                                    spacing: 6
                                    leftPadding: 8
                                    Rectangle {
                                        anchors.verticalCenter: parent.verticalCenter
                                        width: 16; height: 16; radius: 8
                                        color: Qt.rgba(modelData.red / 255, modelData.green / 255, modelData.blue / 255, 1)
                                        border.color: BleTheme.outline
                                        border.width: 0.5
                                    }
                                    Label { anchors.verticalCenter: parent.verticalCenter; text: Tr.t(modelData.labelKey); font.pixelSize: 11; color: BleTheme.textOnSurface }
                                }
                                onClicked: colorPicker.openWith(modelData)
                            }
                        }
                    }
                }

                // Sleep: the idle timeout and three switches, Apply and Sleep Now.
                SettingsCard {
                    objectName: "bleSleepCard"
                    icon: "bedtime"
                    title: Tr.t("ble_sleep_settings")
                    property alias sleepState: sleep
                    SleepCardState {
                        id: sleep
                        container: root.scope
                        onMessage: function (key, argument, isError) { root.say(key, argument, isError) }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        SvgIcon { name: "timer"; size: 18; color: BleTheme.muted }
                        Label { text: Tr.t("ble_idle_timeout"); font.pixelSize: 14 }
                        ValueSlider {
                            id: idleSlider
                            objectName: "bleIdleSlider"
                            Layout.fillWidth: true
                            from: 0; to: 600; stepSize: 10; snapMode: Slider.SnapAlways
                            enabled: sleep.connected
                            value: Math.max(0, Math.min(600, sleep.idleTimeout))
                            valueText: sleep.idleTimeout === 0 ? Tr.t("ble_off") : sleep.idleTimeout + "s"
                            onMoved: sleep.idleTimeout = Math.round(value)
                        }
                        Label {
                            objectName: "bleIdleText"
                            text: idleSlider.valueText
                            font.pixelSize: 12
                        }
                    }
                    FeedbackToggle { label: Tr.t("ble_deep_sleep"); icon: "bedtime"; checked: sleep.deepSleep; switchEnabled: sleep.connected; onToggled: v => sleep.deepSleep = v }
                    FeedbackToggle { label: Tr.t("ble_wake_on_button"); icon: "power"; checked: sleep.wakeOnButton; switchEnabled: sleep.connected; onToggled: v => sleep.wakeOnButton = v }
                    FeedbackToggle { label: Tr.t("ble_wake_on_ble"); icon: "bluetooth"; checked: sleep.wakeOnBle; switchEnabled: sleep.connected; onToggled: v => sleep.wakeOnBle = v }
                    RowLayout {
                        Layout.fillWidth: true
                        Button {
                            objectName: "bleSleepNow"
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                            flat: true
                            enabled: sleep.connected && !sleep.sleepRequested
                            icon.source: Theme.iconUrl("bedtime", BleTheme.primary)
                            icon.color: "transparent"
                            text: Tr.t("ble_sleep_now")
                            background: Rectangle { radius: 18; color: "transparent"; border.color: BleTheme.outline; implicitHeight: 40 }
                            onClicked: sleep.startSleepNow()
                        }
                        Button {
                            objectName: "bleSleepApply"
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                            enabled: sleep.connected && !sleep.applying
                            Material.background: BleTheme.primaryContainer
                            Material.foreground: BleTheme.textOnPrimaryContainer
                            text: sleep.applying ? "" : Tr.t("ble_apply")
                            BusyIndicator { anchors.centerIn: parent; visible: sleep.applying; running: visible; width: 24; height: 24 }
                            onClicked: sleep.startApply()
                        }
                    }
                }

                // The reader's serial port: shown when it can be read; always written through the editor.
                SettingsCard {
                    objectName: "bleSerialCard"
                    icon: "cable"
                    title: Tr.t("ble_serial_config")
                    SerialConfigCardState {
                        id: serial
                        container: root.scope
                        onMessage: function (key, argument, isError) { root.say(key, argument, isError) }
                    }
                    trailing: ToolButton {
                        objectName: "bleEditSerial"
                        icon.source: Theme.iconUrl("edit", BleTheme.muted)
                        icon.color: "transparent"
                        ToolTip.text: Tr.t("ble_edit_serial_config")
                        ToolTip.visible: hovered
                        onClicked: serialDialog.openWith(serial.editorValues())
                    }
                    LoadingRow { visible: !!root.scope && root.scope.serialConfig.loading }
                    ErrorRow { visible: !!root.scope && root.scope.serialConfig.hasError; message: root.scope ? root.scope.serialConfig.errorText : "" }
                    Label {
                        objectName: "bleSerialWriteOnly"
                        visible: !!root.scope && !root.scope.serialConfig.loading && !root.scope.serialConfig.hasError && !root.scope.serialConfig.hasValue
                        text: Tr.t("ble_write_only_hint")
                        color: BleTheme.muted
                    }
                    ColumnLayout {
                        id: serialValues
                        readonly property var value: root.scope && root.scope.serialConfig.hasValue ? root.scope.serialConfig.value : null
                        visible: value !== null
                        Layout.fillWidth: true
                        InfoRow { objectName: "bleSerialBaud"; label: Tr.t("ble_baud_rate"); value: serialValues.value ? String(serialValues.value.baudRate) : "" }
                        InfoRow { label: Tr.t("ble_format"); value: serialValues.value ? serial.formatOf(serialValues.value.dataBits, serialValues.value.parity, serialValues.value.stopBits) : "" }
                        InfoRow { label: Tr.t("ble_flow_control"); value: serialValues.value ? Tr.t(serialValues.value.flowControlKey) : "" }
                    }
                }

                // Persistence: flash, defaults, factory reset.
                SettingsCard {
                    objectName: "blePersistenceCard"
                    icon: "save"
                    title: Tr.t("ble_persistence")
                    PersistenceCardState {
                        id: persistence
                        container: root.scope
                        onMessage: function (key, argument, isError) { root.say(key, argument, isError) }
                    }
                    ActionRow {
                        objectName: "bleSaveSettings"
                        iconName: "save"; title: Tr.t("ble_save_settings"); subtitle: Tr.t("ble_save_settings_hint")
                        onClicked: persistence.saveSettings()
                    }
                    Rectangle { Layout.fillWidth: true; height: 1; color: BleTheme.outlineVariant }
                    ActionRow {
                        objectName: "bleLoadDefaults"
                        iconName: "restore"; title: Tr.t("ble_load_defaults"); subtitle: Tr.t("ble_load_defaults_hint")
                        onClicked: defaultsDialog.open()
                    }
                    Rectangle { Layout.fillWidth: true; height: 1; color: BleTheme.outlineVariant }
                    ActionRow {
                        objectName: "bleFactoryReset"
                        iconName: "warning"; tint: BleTheme.error; titleColor: BleTheme.error
                        title: Tr.t("ble_factory_reset"); subtitle: Tr.t("ble_factory_reset_hint")
                        onClicked: factoryDialog.open()
                    }
                }
            }

            // The cards' dialogs stand outside the cards' layouts: a popup owned by a layout
            // takes the layout down with it when both go while it shows.
            Dialog {
                id: nameDialog
                objectName: "bleNameDialog"
                function openWith(name) { nameField.text = name; open(); nameField.forceActiveFocus() }
                parent: Overlay.overlay
                anchors.centerIn: parent
                modal: true
                width: Math.min(420, (parent ? parent.width : 420) - 32)
                title: Tr.t("ble_device_name")
                contentItem: ColumnLayout {
                    TextField {
                        id: nameField
                        objectName: "bleNameField"
                        Layout.fillWidth: true
                        placeholderText: Tr.t("name")
                        maximumLength: 32
                    }
                    Label { Layout.alignment: Qt.AlignRight; text: nameField.length + "/32"; font.pixelSize: 11; color: BleTheme.muted }
                }
                footer: DialogButtonBox {
                    Button { text: Tr.t("cancel"); flat: true; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
                    Button { objectName: "bleNameSave"; text: Tr.t("ble_save"); flat: true; DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole }
                }
                onAccepted: nameCard.startSave(nameField.text)
            }
            ConfirmDialog {
                id: resetColorsDialog
                title: Tr.t("ble_reset_colors_title")
                text: Tr.t("ble_reset_colors_text")
                confirmText: Tr.t("ble_reset")
                onConfirmed: colors.resetColors()
            }
            Dialog {
                id: colorPicker
                objectName: "bleColorPicker"
                property int slotId: 0
                property int red: 0
                property int green: 0
                property int blue: 0
                function openWith(chip) {
                    slotId = chip.slotId; red = chip.red; green = chip.green; blue = chip.blue
                    const key = colors.titleKeyOf(chip.slotId)
                    title = key.length > 0 ? Tr.t(key) : BleTheme.text("ble_slot_n", chip.slotId)
                    open()
                }
                parent: Overlay.overlay
                anchors.centerIn: parent
                modal: true
                width: Math.min(420, (parent ? parent.width : 420) - 32)
                contentItem: ColumnLayout {
                    Rectangle {
                        Layout.alignment: Qt.AlignHCenter
                        width: 60; height: 60; radius: 12
                        color: Qt.rgba(colorPicker.red / 255, colorPicker.green / 255, colorPicker.blue / 255, 1)
                        border.color: BleTheme.outlineVariant
                    }
                    Repeater {
                        model: [{ l: "R", c: "#D32F2F", k: "red" }, { l: "G", c: "#388E3C", k: "green" }, { l: "B", c: "#1976D2", k: "blue" }]
                        RowLayout {
                            Layout.fillWidth: true
                            Label { text: modelData.l; color: modelData.c; font.pixelSize: 13; font.weight: Font.DemiBold }
                            Slider {
                                Layout.fillWidth: true
                                from: 0; to: 255; stepSize: 1
                                Material.accent: modelData.c
                                value: colorPicker[modelData.k]
                                onMoved: colorPicker[modelData.k] = Math.round(value)
                            }
                            Label { text: colorPicker[modelData.k]; font.pixelSize: 12; Layout.preferredWidth: 28 }
                        }
                    }
                }
                footer: DialogButtonBox {
                    Button { text: Tr.t("cancel"); flat: true; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
                    Button { text: Tr.t("ble_apply"); flat: true; DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole }
                }
                onAccepted: colors.startApplyColor(slotId, red, green, blue)
            }
            Dialog {
                id: serialDialog
                objectName: "bleSerialDialog"
                property var values: ({})
                property var bauds: []
                function openWith(current) {
                    values = current
                    bauds = serial.baudRates(current.baudRate)
                    open()
                }
                parent: Overlay.overlay
                anchors.centerIn: parent
                modal: true
                width: Math.min(440, (parent ? parent.width : 440) - 32)
                title: Tr.t("ble_serial_configuration")
                contentItem: GridLayout {
                    columns: 2
                    Repeater {
                        model: [
                            { key: "baudRate", label: "ble_baud_rate" },
                            { key: "dataBits", label: "ble_data_bits" },
                            { key: "parity", label: "ble_parity" },
                            { key: "stopBits", label: "ble_stop_bits" },
                            { key: "flowControl", label: "ble_flow_control" }
                        ]
                        delegate: Label { Layout.row: index; Layout.column: 0; text: Tr.t(modelData.label) }
                    }
                    Repeater {
                        model: [
                            { key: "baudRate", entries: serialDialog.bauds.map(b => ({ value: b, text: String(b) })) },
                            { key: "dataBits", entries: [5, 6, 7, 8].map(b => ({ value: b, text: String(b) })) },
                            { key: "parity", entries: [{ value: 0, text: Tr.t("ble_parity_none") }, { value: 1, text: Tr.t("ble_parity_odd") }, { value: 2, text: Tr.t("ble_parity_even") }] },
                            { key: "stopBits", entries: [1, 2].map(b => ({ value: b, text: String(b) })) },
                            { key: "flowControl", entries: [{ value: 0, text: Tr.t("ble_flow_control_none") }, { value: 1, text: Tr.t("ble_flow_control_rts_cts") }] }
                        ]
                        delegate: ComboBox {
                            objectName: "bleSerial_" + modelData.key
                            Layout.row: index
                            Layout.column: 1
                            Layout.fillWidth: true
                            textRole: "text"
                            valueRole: "value"
                            model: modelData.entries
                            // Empty for a value that is none of the entries; it is kept as it is.
                            currentIndex: modelData.entries.findIndex(entry => entry.value === serialDialog.values[modelData.key])
                            onActivated: {
                                const copy = Object.assign({}, serialDialog.values)
                                copy[modelData.key] = currentValue
                                serialDialog.values = copy
                            }
                        }
                    }
                }
                footer: DialogButtonBox {
                    Button { text: Tr.t("cancel"); flat: true; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
                    Button { objectName: "bleSerialSave"; text: Tr.t("ble_save"); flat: true; DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole }
                }
                onAccepted: serial.startSave(values)
            }
            ConfirmDialog {
                id: defaultsDialog
                title: Tr.t("ble_load_defaults_title")
                text: Tr.t("ble_load_defaults_text")
                onConfirmed: persistence.loadDefaults()
            }
            ConfirmDialog {
                id: factoryDialog
                title: Tr.t("ble_factory_reset_title")
                text: Tr.t("ble_factory_reset_text")
                onConfirmed: persistence.factoryReset()
            }
        }
    }
}
