import QtQuick

// A list's message in place of its rows (CustomMessageTextWidget): empty, or failed to load.
Item {
    property alias text: label.text
    implicitWidth: label.implicitWidth
    implicitHeight: label.implicitHeight + 32
    PlainLabel {
        id: label
        anchors.centerIn: parent
        width: parent.width - 32
        font.pixelSize: 18
        font.weight: Font.Medium
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }
}
