import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Keltrin
import "qrc:/keltrin/ui_kit"

// The in/out switch: a block with an arrow (up for in, down for out), then the two choices. A
// choice is reported only while the switch is enabled; its own selection follows `entry`.
Rectangle {
    id: root
    property bool entry: true
    property bool enabled_: true
    signal changed(bool entry)

    color: "#424242"
    implicitHeight: 48
    Row {
        anchors.fill: parent
        spacing: 8
        Rectangle {
            width: 40
            height: parent.height
            color: root.entry ? "#2E7D32" : "#F9A825"
            SvgIcon {
                anchors.centerIn: parent
                name: root.entry ? "arrow_up" : "arrow_down"
                color: "white"
            }
        }
        RadioButton {
            objectName: "inOption"
            anchors.verticalCenter: parent.verticalCenter
            text: Tr.t("in")
            checked: root.entry
            Material.foreground: "white"
            onClicked: { checked = Qt.binding(() => root.entry); if (root.enabled_) root.changed(true) }
        }
        RadioButton {
            objectName: "outOption"
            anchors.verticalCenter: parent.verticalCenter
            text: Tr.t("out")
            checked: !root.entry
            Material.foreground: "white"
            onClicked: { checked = Qt.binding(() => !root.entry); if (root.enabled_) root.changed(false) }
        }
    }
}
