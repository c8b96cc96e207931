import QtQuick
import Keltrin

// An icon of the kit drawn in one colour (CustomSvgIcon): its shape and transparency kept.
Image {
    property string name
    property color color: "black"
    property real size: 24
    width: size
    height: size
    sourceSize: Qt.size(size, size)
    source: name.length > 0 ? Theme.iconUrl(name, color) : ""
}
