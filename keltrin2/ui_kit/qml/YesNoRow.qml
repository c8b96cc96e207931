import QtQuick
import QtQuick.Controls
import Keltrin

// A questionnaire yes/no row (CustomRadioGroup): the label (a red " *" when required) in the left
// half; the yes and the no option at the end of the right half, neither chosen at first.
Item {
    id: root
    property string label
    property string yesText
    property string noText
    property bool required: false
    // Undefined until the operator chooses.
    property var value: undefined
    signal chosen(bool yes)

    implicitWidth: 480
    implicitHeight: Math.max(caption.implicitHeight, options.implicitHeight)

    RequiredLabel {
        id: caption
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        width: root.width / 2 - 8
        label: root.label
        required: root.required
    }
    Row {
        id: options
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        RadioButton {
            objectName: "yesOption"
            text: KitRules.literalLabel(root.yesText)
            checked: root.value === true
            onClicked: { root.value = true; root.chosen(true) }
        }
        RadioButton {
            objectName: "noOption"
            text: KitRules.literalLabel(root.noText)
            checked: root.value === false
            onClicked: { root.value = false; root.chosen(false) }
        }
    }
}
