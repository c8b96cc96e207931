import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A questionnaire yes/no row (CustomRadioGroup): the label (a red " *" when required) in the left
// half; the yes and the no option at the end of the right half, neither chosen at first.
RowLayout {
    id: root
    property string label
    property string yesText
    property string noText
    property bool required: false
    // Undefined until the operator chooses.
    property var value: undefined
    signal chosen(bool yes)

    spacing: 8
    RequiredLabel { Layout.fillWidth: true; Layout.preferredWidth: 1; label: root.label; required: root.required }
    RowLayout {
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        layoutDirection: Qt.RightToLeft
        RadioButton {
            objectName: "noOption"
            text: root.noText
            checked: root.value === false
            onClicked: { root.value = false; root.chosen(false) }
        }
        RadioButton {
            objectName: "yesOption"
            text: root.yesText
            checked: root.value === true
            onClicked: { root.value = true; root.chosen(true) }
        }
        Item { Layout.fillWidth: true }
    }
}
