import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A form field under its label (getLabelText over CustomTextField): the label black at 20, the
// outlined field below, the full width. The screen's state holds the text: it is given as
// `value`, and the operator's changes come back through `edited`, so the field shows every new
// value and never loses it to its own filter.
ColumnLayout {
    id: root
    property string label
    property string value
    property alias field: input
    property alias lengthLimit: input.lengthLimit
    property alias filter: input.filter
    // "next" or "done" (KtrTextField).
    property alias keyboardAction: input.keyboardAction
    property real fontSize: 18
    signal edited(string text)

    spacing: 4
    onValueChanged: if (input.text !== value) input.text = value

    FormLabel {
        Layout.fillWidth: true
        text: root.label
    }
    KtrTextField {
        id: input
        Layout.fillWidth: true
        outlined: true
        font.pixelSize: root.fontSize
        Component.onCompleted: text = root.value
        onTextChanged: if (text !== root.value) root.edited(text)
    }
}
