import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Keltrin
import "qrc:/keltrin/ui_kit"

// A section's head in the active tour: a dot, the title with its count, and a search button.
Rectangle {
    id: header
    property string title
    property color dotColor
    signal searchPressed()

    implicitHeight: 44
    radius: 10
    border.width: 1

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 4
        spacing: 8
        Rectangle { implicitWidth: 10; implicitHeight: 10; radius: 5; color: header.dotColor }
        Label {
            Layout.fillWidth: true
            text: header.title
            font.bold: true
            font.pixelSize: 15
            elide: Text.ElideRight
        }
        ToolButton {
            objectName: header.objectName + "Search"
            icon.source: Theme.iconUrl("search", "#475569")
            onClicked: header.searchPressed()
        }
    }
}
