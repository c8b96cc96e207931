import QtQuick
import QtQuick.Controls
import Keltrin

// A questionnaire check box row (CustomCheckbox): the label (with a red " *" when required) in
// the left half, the box at the start of the right half; unticked at first.
Item {
    id: root
    property string label
    property bool required: false
    property alias checked: box.checked
    signal toggled(bool value)

    implicitWidth: 480
    implicitHeight: Math.max(caption.implicitHeight, box.implicitHeight)

    RequiredLabel {
        id: caption
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        width: root.width / 2 - 8
        label: root.label
        required: root.required
    }
    CheckBox {
        id: box
        objectName: "checkBox"
        anchors.left: parent.horizontalCenter
        anchors.verticalCenter: parent.verticalCenter
        onToggled: root.toggled(checked)
    }
}
