import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Keltrin
import "qrc:/keltrin/ui_kit"

// The PIN pad: an entry line of dots with a red cancel button, then twelve keys in rows of three.
// "⌫" removes the last digit, "✓" hands the entry over and clears it. The entry line is a hidden
// text input that holds the keyboard while the pad is shown: a keyboard's digits, Backspace and
// Enter work as the keys do, and the keyboard-wedge listener, seeing a secret typed, reads none
// of it as a badge. What was typed never leaves the pad except through `confirmed`.
ColumnLayout {
    id: root
    property int secondsLeft: 20
    // The keys' height; the page makes them smaller where its window is low.
    property real keyHeight: 48
    signal confirmed(string pin)
    signal cancelled()

    readonly property alias entry: field.text
    function clear() { field.clear() }
    function append(digit) { field.insert(field.length, digit) }
    function removeLast() { if (field.length > 0) field.remove(field.length - 1, field.length) }
    function confirm() {
        const typed = field.text
        clear()
        root.confirmed(typed)
    }

    // Only while shown: a hidden pad must not hold the keyboard.
    Timer { interval: 100; running: root.visible; onTriggered: field.forceActiveFocus() }

    spacing: 8
    RowLayout {
        Layout.fillWidth: true
        Rectangle {
            objectName: "pinEntryLine"
            Layout.fillWidth: true
            implicitHeight: 48
            border.color: field.activeFocus ? "black" : "#9E9E9E"
            radius: 4
            TextInput {
                id: field
                objectName: "livePinField"
                anchors.centerIn: parent
                width: parent.width - 80
                horizontalAlignment: TextInput.AlignHCenter
                echoMode: TextInput.Password
                passwordCharacter: "\u2022"
                passwordMaskDelay: 0
                inputMethodHints: Qt.ImhSensitiveData | Qt.ImhDigitsOnly | Qt.ImhNoPredictiveText
                validator: RegularExpressionValidator { regularExpression: /[0-9]*/ }
                font.pixelSize: 24
                // The dots alone: the line takes no caret.
                cursorDelegate: Item {}
                onAccepted: root.confirm()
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
            focusPolicy: Qt.NoFocus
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
                Layout.preferredHeight: root.keyHeight
                // The keyboard stays with the entry line.
                focusPolicy: Qt.NoFocus
                topInset: 2
                bottomInset: 2
                text: modelData
                font.pixelSize: 22
                onClicked: {
                    if (modelData === "\u232B") root.removeLast()
                    else if (modelData === "\u2713") root.confirm()
                    else root.append(modelData)
                }
            }
        }
    }
}
