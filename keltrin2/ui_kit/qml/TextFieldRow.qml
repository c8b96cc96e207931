import QtQuick
import QtQuick.Controls

// A labelled form row (CustomTextFieldRow): the label takes 2 parts of 7 of the width, the
// outlined field 5; a length limit, or a filter that keeps the entry on one line.
Item {
    id: root
    property string label
    property alias text: field.text
    property alias lengthLimit: field.lengthLimit
    property alias inputMethodHints: field.inputMethodHints
    property alias field: field
    property real spacingBelow: 8

    implicitWidth: 480
    implicitHeight: Math.max(caption.implicitHeight, field.implicitHeight) + spacingBelow

    Label {
        id: caption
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
