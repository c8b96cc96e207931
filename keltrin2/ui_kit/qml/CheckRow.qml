import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Keltrin

// A questionnaire check box row (CustomCheckbox): the label (with a red " *" when required) in
// the left half, the box at the start of the right half; unticked at first.
RowLayout {
    id: root
    property string label
    property bool required: false
    property alias checked: box.checked
    signal toggled(bool value)

    spacing: 8
    RequiredLabel { Layout.fillWidth: true; Layout.preferredWidth: 1; label: root.label; required: root.required }
    Item {
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        implicitHeight: box.implicitHeight
        CheckBox {
            id: box
            objectName: "checkBox"
            anchors.left: parent.left
            onToggled: root.toggled(checked)
        }
    }
}
