import QtQuick
import QtQuick.Layouts
import Keltrin
import "qrc:/keltrin/ui_kit"

// The Bluetooth LE badge reader's band at the foot of the main drawer: green while it is
// connected (with its battery once known), red while it is set up but not connected, else none.
Rectangle {
    id: root
    objectName: "bleStatusBar"
    BleStatusBarState { id: ble }

    visible: ble.band !== ""
    color: ble.band === "connected" ? Theme.green : Theme.red
    implicitHeight: visible ? 44 : 0

    RowLayout {
        anchors.centerIn: parent
        spacing: 12
        Text {
            objectName: "bleStatusText"
            text: ble.text
            color: "white"
            font.bold: true
            font.pixelSize: 15
        }
        SvgIcon {
            id: battery
            objectName: "bleBattery"
            visible: ble.batteryVisible
            name: ble.charging ? "battery_charging" : "battery_full"
            color: ble.charging ? "yellow" : "white"
            size: 18
            // A charging battery pulses while it is shown.
            SequentialAnimation on opacity {
                running: battery.visible && ble.charging
                loops: Animation.Infinite
                onRunningChanged: if (!running) battery.opacity = 1
                NumberAnimation { from: 1.0; to: 0.3; duration: 800 }
                NumberAnimation { from: 0.3; to: 1.0; duration: 800 }
            }
        }
        Text {
            objectName: "bleBatteryLevel"
            visible: ble.batteryVisible
            text: ble.batteryLevel + "%"
            color: "white"
            font.pixelSize: 15
        }
    }
}
