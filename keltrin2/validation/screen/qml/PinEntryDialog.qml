import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Keltrin
import "qrc:/keltrin/ui_kit"

// The board modes' PIN question for a read that carries a PIN template: one masked field of at
// most ten digits. "ok" hands over what was typed, "cancel" nothing; a tap outside does not close
// it. The field is emptied whenever the dialog closes: the PIN goes nowhere else.
Dialog {
    id: root

    // Open while the validator waits for the PIN.
    property bool asked: false
    signal pinEntered(string pin)
    signal cancelled()

    modal: true
    closePolicy: Popup.NoAutoClose
    anchors.centerIn: Overlay.overlay
    width: Math.min(420, (parent ? parent.width : 420) - 48)
    title: Tr.t("enter_pin")

    onAskedChanged: asked ? open() : close()
    Component.onCompleted: if (asked) open()
    onOpened: field.forceActiveFocus()
    onClosed: field.text = ""

    function answer() {
        const pin = field.text
        root.close()
        root.pinEntered(pin)
    }

    contentItem: ColumnLayout {
        spacing: 12
        PlainLabel {
            Layout.fillWidth: true
            text: Tr.t("please_enter_valid_pin")
            wrapMode: Text.Wrap
        }
        TextField {
            id: field
            objectName: "pinField"
            Layout.fillWidth: true
            placeholderText: Tr.t("enter_pin")
            echoMode: TextInput.Password
            passwordCharacter: "\u2022"
            inputMethodHints: Qt.ImhDigitsOnly | Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
            maximumLength: 10
            onAccepted: root.answer()
        }
    }

    footer: DialogButtonBox {
        Button {
            objectName: "pinCancelButton"
            text: Tr.t("cancel")
            flat: true
            onClicked: {
                root.close()
                root.cancelled()
            }
        }
        Button {
            objectName: "pinOkButton"
            text: Tr.t("ok")
            flat: true
            onClicked: root.answer()
        }
    }
}
