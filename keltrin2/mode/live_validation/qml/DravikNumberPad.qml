import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Keltrin
import "qrc:/keltrin/ui_kit"

// The PIN pad: an entry line of dots with a red cancel button, then twelve keys in rows of three.
// "⌫" removes the last digit, "✓" hands the entry over and clears it. What was typed never
// leaves the pad except through `confirmed`.
ColumnLayout {
    id: root
    property int secondsLeft: 20
    signal confirmed(string pin)
    signal cancelled()

    property string entry: ""
    function clear() { entry = "" }

    spacing: 8
    RowLayout {
        Layout.fillWidth: true
        Rectangle {
            objectName: "pinEntryLine"
            Layout.fillWidth: true
            implicitHeight: 48
            border.color: "#9E9E9E"
            radius: 4
            Label {
                objectName: "pinDots"
                anchors.centerIn: parent
                text: "\u2022".repeat(root.entry.length)
                font.pixelSize: 24
            }
            Label {
                objectName: "pinCountdown"
                anchors.right: parent.right
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                text: root.secondsLeft
                color: "#757575"
            }
        }
        RoundButton {
            objectName: "pinCancel"
            text: "\u2715"
            Material.background: "#E53935"
            Material.foreground: "white"
            onClicked: { root.clear(); root.cancelled() }
        }
    }
    GridLayout {
        Layout.fillWidth: true
        columns: 3
        rowSpacing: 4
        columnSpacing: 4
        Repeater {
            model: ["1", "2", "3", "4", "5", "6", "7", "8", "9", "\u232B", "0", "\u2713"]
            delegate: Button {
                required property string modelData
                objectName: "pinKey_" + modelData
                Layout.fillWidth: true
                text: modelData
                font.pixelSize: 22
                onClicked: {
                    if (modelData === "\u232B") {
                        root.entry = root.entry.slice(0, -1)
                    } else if (modelData === "\u2713") {
                        const typed = root.entry
                        root.clear()
                        root.confirmed(typed)
                    } else {
                        root.entry += modelData
                    }
                }
            }
        }
    }
}
