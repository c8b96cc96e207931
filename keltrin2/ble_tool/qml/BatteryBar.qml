import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Keltrin
import "qrc:/keltrin/ui_kit"

// The reader's battery: its icon and level in the level's colour (the primary while charging),
// "Charging" while it charges, and a small bar filled to the level.
Rectangle {
    id: root
    // DashboardState.battery
    property var look: ({})
    readonly property color levelColor: look.color === "primary" ? BleTheme.primary
                                      : look.color === "green" ? BleTheme.green
                                      : look.color === "orange" ? BleTheme.orange : BleTheme.error
    implicitHeight: 36
    radius: 8
    color: BleTheme.card
    border.color: BleTheme.outlineVariant

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 8
        SvgIcon {
            objectName: "bleBatteryIcon"
            name: root.look.icon || ""
            size: 18
            color: root.look.known ? root.levelColor : BleTheme.outline
        }
        Label {
            objectName: "bleBatteryText"
            text: root.look.textKey ? BleTheme.text(root.look.textKey, root.look.textArgument) : ""
            font.pixelSize: 13
        }
        SvgIcon { visible: !!root.look.charging; name: "bolt"; size: 14; color: BleTheme.primary }
        Label {
            objectName: "bleBatteryCharging"
            visible: !!root.look.charging
            text: Tr.t("ble_charging")
            color: BleTheme.primary
            font.pixelSize: 13
        }
        Item { Layout.fillWidth: true }
        Rectangle {
            width: 56
            height: 6
            radius: 3
            color: BleTheme.surfaceHighest
            Rectangle {
                objectName: "bleBatteryFill"
                width: parent.width * (root.look.level || 0) / 100
                height: parent.height
                radius: 3
                color: root.levelColor
            }
        }
    }
}
