import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// The flat full-width button (KtrCustomButton): no elevation, at least `minimumHeight` tall,
// rounded corners, a thin border, the label centred.
Button {
    id: root
    property color backgroundColor: "#E0E0E0"
    property color foregroundColor: "black"
    property color borderColor: "black"
    property real minimumHeight: 48
    property real cornerRadius: 0
    property font textFont: Qt.font({ pixelSize: 16, weight: Font.Medium })

    implicitHeight: Math.max(minimumHeight, implicitContentHeight + topPadding + bottomPadding)
    Material.elevation: 0
    topInset: 0
    bottomInset: 0
    font: textFont
    contentItem: Label {
        text: root.text
        font: root.font
        color: root.foregroundColor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        implicitHeight: root.minimumHeight
        radius: root.cornerRadius
        color: root.down ? Qt.darker(root.backgroundColor, 1.12) : root.backgroundColor
        border.color: root.borderColor
        border.width: 1
    }
}
