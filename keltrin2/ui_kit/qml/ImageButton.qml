import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A borderless button of a picture followed by its label, as narrow as both (CustomImageButton).
AbstractButton {
    id: root
    property string iconName
    property color iconColor: "white"
    property real iconSize: 24
    property font textFont: Qt.font({ pixelSize: 16, bold: true })
    property color textColor: "white"

    padding: 6
    background: Rectangle { color: root.down ? "#33FFFFFF" : "transparent"; radius: 4 }
    contentItem: RowLayout {
        spacing: 6
        SvgIcon { name: root.iconName; color: root.iconColor; size: root.iconSize }
        Label { text: root.text; font: root.textFont; color: root.textColor }
    }
}
