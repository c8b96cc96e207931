import QtQuick
import QtQuick.Controls
import Keltrin
import "qrc:/keltrin/ui_kit"

// The GPS icon of the options bar, coloured by the location status; a tap does nothing.
ToolButton {
    id: root
    objectName: "gpsStatusWidget"
    property real boxWidth: 56
    GpsStatusState { id: gps }
    width: boxWidth
    contentItem: Item {
        implicitWidth: 28
        implicitHeight: 28
        SvgIcon {
            anchors.centerIn: parent
            name: "ic_gps"
            color: gps.iconColor
            size: Math.min(35, root.boxWidth * 0.6)
        }
    }
}
