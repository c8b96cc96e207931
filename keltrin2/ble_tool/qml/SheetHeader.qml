import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The heading of the tool's bottom sheets: a drag handle, the title with an optional button at
// the far end, and a divider.
ColumnLayout {
    id: root
    property string title
    property Item trailing: null
    spacing: 0

    Rectangle {
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 12
        Layout.bottomMargin: 8
        width: 32
        height: 4
        radius: 2
        color: BleTheme.outline
    }
    RowLayout {
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 8
        Layout.bottomMargin: 4
        Label {
            objectName: "sheetHeaderTitle"
            Layout.fillWidth: true
            text: root.title
            font.pixelSize: 16
            font.weight: Font.DemiBold
            elide: Text.ElideRight
        }
        Item {
            id: slot
            implicitWidth: root.trailing ? root.trailing.implicitWidth : 0
            implicitHeight: root.trailing ? root.trailing.implicitHeight : 0
        }
    }
    Rectangle { Layout.fillWidth: true; height: 1; color: BleTheme.outlineVariant }

    onTrailingChanged: if (trailing) trailing.parent = slot
}
