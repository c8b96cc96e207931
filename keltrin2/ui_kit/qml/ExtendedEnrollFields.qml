import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Keltrin

// The enrolment form's further visitor fields (ExtendedEnrollFormFields): the expiration date,
// two address lines, city, state and a zip of at most 5 digits. Not shown, it takes no space.
ColumnLayout {
    id: root
    property bool shown: false
    property string expirationDate
    property alias address1: address1Row.text
    property alias address2: address2Row.text
    property alias city: cityRow.text
    property alias state: stateRow.text
    property alias zip: zipRow.text
    signal pickDate()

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
            anchors.right: parent.right
            width: parent.width * 5 / 7
            dateText: root.expirationDate
            onClicked: root.pickDate()
        }
    }
    TextFieldRow { id: address1Row; Layout.fillWidth: true; label: Tr.t("address_1") }
    TextFieldRow { id: address2Row; Layout.fillWidth: true; label: Tr.t("address_2") }
    TextFieldRow { id: cityRow; Layout.fillWidth: true; label: Tr.t("city") }
    TextFieldRow { id: stateRow; Layout.fillWidth: true; label: Tr.t("state") }
    TextFieldRow {
        id: zipRow
        Layout.fillWidth: true
        label: Tr.t("zip")
        lengthLimit: 5
        inputMethodHints: Qt.ImhDigitsOnly
        field.filter: "digits"
    }
}
