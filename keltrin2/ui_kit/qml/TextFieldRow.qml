import QtQuick
import QtQuick.Controls

// A labelled form row (CustomTextFieldRow): the label takes 2 parts of 7 of the width, the
// outlined field 5; a length limit, or a filter that keeps the entry on one line; the keyboard
// action the form gives it ("next" or "done", KtrTextField).
//
// A screen whose state holds the text gives it as `value` and takes the operator's changes from
// `edited`: the field shows every new value, and never loses it to its own filter.
Item {
    id: root
    property string label
    property alias text: field.text
    property string value
    property alias lengthLimit: field.lengthLimit
    property alias inputMethodHints: field.inputMethodHints
    property alias keyboardAction: field.keyboardAction
    property alias field: field
    property real spacingBelow: 8
    signal edited(string text)

    implicitWidth: 480
    implicitHeight: Math.max(caption.implicitHeight, field.implicitHeight) + spacingBelow

    onValueChanged: if (field.text !== value) field.text = value
    Component.onCompleted: if (value.length > 0) field.text = value
    onTextChanged: if (field.text !== value) edited(field.text)

    Label {
        id: caption
        objectName: "caption"
        anchors.left: parent.left
        anchors.verticalCenter: field.verticalCenter
        width: root.width * 2 / 7 - 8
        text: root.label
        font.pixelSize: 16
        wrapMode: Text.Wrap
    }
    KtrTextField {
        id: field
        anchors.right: parent.right
        anchors.top: parent.top
        width: root.width * 5 / 7
        outlined: true
    }
}
