import QtQuick
import QtQuick.Controls

// A form label followed by a red " *" when the answer is required. The label may come from the
// server (a questionnaire), so it stays plain text; the asterisk is a label of its own.
Item {
    id: root
    property string label
    property bool required: false
    property bool bold: false
    implicitWidth: text.implicitWidth + (required ? star.implicitWidth : 0)
    implicitHeight: text.implicitHeight

    PlainLabel {
        id: text
        objectName: "requiredLabelText"
        anchors.left: parent.left
        width: root.width - (root.required ? star.implicitWidth : 0)
        text: root.label
        font.pixelSize: 16
        font.bold: root.bold
        wrapMode: Text.Wrap
    }
    Label {
        id: star
        visible: root.required
        anchors.left: text.left
        anchors.leftMargin: LayoutMirroring.enabled ? 0 : text.contentWidth
        anchors.right: LayoutMirroring.enabled ? text.right : undefined
        anchors.rightMargin: text.contentWidth
        text: " *"
        color: "#E53935"
        font.pixelSize: 16
    }
}
