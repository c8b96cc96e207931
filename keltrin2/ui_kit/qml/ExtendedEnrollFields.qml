import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Keltrin

// The enrolment form's further visitor fields (ExtendedEnrollFormFields): the expiration date,
// two address lines, city, state and a zip of at most 5 characters (on a numeric keyboard; postal
// codes with letters exist, so letters are kept). Enter moves on from each field to the next, and
// ends the input at the zip. Not shown, it takes no space.
// The screen's state holds the address: each field shows its value, and the operator's changes
// come back through `edited` with the field's name ("address1", "address2", "city", "state",
// "zip").
ColumnLayout {
    id: root
    property bool shown: false
    property string expirationDate
    property string address1
    property string address2
    property string city
    property string state
    property string zip
    signal pickDate()
    signal edited(string name, string text)

    visible: shown
    spacing: 0
    Item {
        Layout.fillWidth: true
        implicitHeight: date.implicitHeight + 8
        Label {
            anchors.left: parent.left
            anchors.verticalCenter: date.verticalCenter
            width: parent.width * 2 / 7 - 8
            text: Tr.t("expiration_date")
            font.pixelSize: 16
            wrapMode: Text.Wrap
        }
        DateField {
            id: date
            objectName: "expirationDateField"
            anchors.right: parent.right
            width: parent.width * 5 / 7
            dateText: root.expirationDate
            onClicked: root.pickDate()
        }
    }
    Repeater {
        model: [
            { name: "address1", label: Tr.t("address_1") },
            { name: "address2", label: Tr.t("address_2") },
            { name: "city", label: Tr.t("city") },
            { name: "state", label: Tr.t("state") },
            { name: "zip", label: Tr.t("zip") }
        ]
        delegate: TextFieldRow {
            required property var modelData
            objectName: modelData.name + "Field"
            Layout.fillWidth: true
            label: modelData.label
            value: root[modelData.name]
            lengthLimit: modelData.name === "zip" ? 5 : 0
            inputMethodHints: modelData.name === "zip" ? Qt.ImhDigitsOnly : Qt.ImhNoPredictiveText
            keyboardAction: modelData.name === "zip" ? "done" : "next"
            onEdited: text => root.edited(modelData.name, text)
        }
    }
}
