import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Keltrin

// The PIN card the result screen shows (PinValidationWidget): its title, the masked PIN field
// with the eye button and Submit. Submitting (the button or the keyboard's done key) hands over
// the field's text, empty too, and empties the field; the card does not judge the PIN. The
// field takes the keyboard a moment after the card appears.
Pane {
    id: root
    property real screenWidth: 800
    signal submitted(string pin)

    function submitPin() {
        const pin = field.text
        field.text = ""
        root.submitted(pin)
    }

    Material.elevation: 6
    Material.background: "white"
    padding: 24
    width: Math.min(screenWidth - 32, 560)

    Timer { interval: 100; running: true; onTriggered: field.forceActiveFocus() }

    contentItem: ColumnLayout {
        spacing: 16
        Label {
            objectName: "pinTitle"
            Layout.fillWidth: true
            text: Tr.t("please_enter_valid_pin")
            font.pixelSize: 20
            font.bold: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        SecretField {
            id: field
            objectName: "pinField"
            Layout.fillWidth: true
            placeholderText: Tr.t("pin")
            inputMethodHints: Qt.ImhSensitiveData | Qt.ImhDigitsOnly | Qt.ImhNoPredictiveText
            validator: RegularExpressionValidator { regularExpression: /[0-9]*/ }
            font.pixelSize: 20
            onAccepted: root.submitPin()
        }
        KtrButton {
            objectName: "submitButton"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: root.screenWidth / 2
            text: Tr.t("submit")
            onClicked: root.submitPin()
        }
    }
}
