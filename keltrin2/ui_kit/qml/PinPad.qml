import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Keltrin

// The PIN card the result screen shows (PinValidationWidget): its title, the masked PIN field
// with the eye button and Submit, laid out within the card's own width (Submit is half the
// screen's width where the card has that room). Submitting (the button or the keyboard's done
// key) hands over the field's text, empty too, and empties the field; the card does not judge
// the PIN. The field takes the keyboard a moment after the card is shown.
Pane {
    id: root
    property real screenWidth: 800
    // A toast keeps off the whole card, Submit included, not only off its field.
    readonly property bool toastStaysClear: true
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

    // Only while shown: a hidden card must not hold the keyboard, which would keep the badge
    // reader's keys from the screen that is shown.
    Timer { interval: 100; running: root.visible; onTriggered: field.forceActiveFocus() }

    contentItem: Column {
        // The card's width, not the width of what it holds.
        width: root.availableWidth
        spacing: 16
        Label {
            objectName: "pinTitle"
            width: parent.width
            text: Tr.t("please_enter_valid_pin")
            font.pixelSize: 20
            font.bold: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        SecretField {
            id: field
            objectName: "pinField"
            width: parent.width
            placeholderText: Tr.t("pin")
            inputMethodHints: Qt.ImhSensitiveData | Qt.ImhDigitsOnly | Qt.ImhNoPredictiveText
            validator: RegularExpressionValidator { regularExpression: /[0-9]*/ }
            font.pixelSize: 20
            onAccepted: root.submitPin()
        }
        KtrButton {
            objectName: "submitButton"
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(root.screenWidth / 2, parent.width)
            text: Tr.t("submit")
            onClicked: root.submitPin()
        }
    }
}
