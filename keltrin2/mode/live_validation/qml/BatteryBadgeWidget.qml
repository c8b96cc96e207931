import QtQuick
import QtQuick.Controls
import Keltrin
import "qrc:/keltrin/ui_kit"

// The reader's battery: its icon and the level followed by "%".
Row {
    property string icon: "rgo_battery_empty"
    property string text: ""
    spacing: 4
    SvgIcon {
        objectName: "batteryIcon"
        name: parent.icon
        size: 24
    }
    Label {
        objectName: "batteryText"
        anchors.verticalCenter: parent.verticalCenter
        text: parent.text
    }
}
