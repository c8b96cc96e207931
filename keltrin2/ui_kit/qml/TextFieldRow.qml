import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A labelled form row (CustomTextFieldRow): the label takes 2 parts of 7 of the width, the
// outlined field 5; a length limit, or a filter that keeps the entry on one line.
RowLayout {
    id: root
    property string label
    property alias text: field.text
    property alias lengthLimit: field.lengthLimit
    property alias inputMethodHints: field.inputMethodHints
    property alias field: field
    property real spacingBelow: 8

    spacing: 8
    Label {
        Layout.fillWidth: true
        Layout.preferredWidth: 2
        text: root.label
        font.pixelSize: 16
        wrapMode: Text.Wrap
    }
    KtrTextField {
        id: field
        Layout.fillWidth: true
        Layout.preferredWidth: 5
        Layout.bottomMargin: root.spacingBelow
        font.capitalization: Font.MixedCase
    }
}
