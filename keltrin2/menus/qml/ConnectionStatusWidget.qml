import QtQuick
import QtQuick.Controls
import Keltrin
import "qrc:/keltrin/ui_kit"

// The link to the server: its icon in its colour, the number of activities waiting for upload in
// a badge over the corner, and a tap for a manual synchronisation where it is allowed.
Item {
    id: root
    objectName: "connectionStatusWidget"
    // The screen's size: its width sets the icon's size.
    property size size: Qt.size(720, 1280)

    ConnectionStatusState {
        id: status
        size: root.size
    }

    implicitWidth: button.implicitWidth
    implicitHeight: button.implicitHeight

    ToolButton {
        id: button
        objectName: "connectionStatusButton"
        anchors.centerIn: parent
        padding: 4
        contentItem: Item {
            implicitWidth: Math.max(16, status.iconSize)
            implicitHeight: Math.max(16, status.iconSize)
            SvgIcon {
                objectName: "connectionStatusIcon"
                anchors.centerIn: parent
                size: Math.max(16, status.iconSize)
                name: status.icon
                color: status.iconColor
            }
        }
        onClicked: status.tap()
    }

    Rectangle {
        objectName: "waitingCountBadge"
        readonly property bool shown: status.waitingCount > 0
        width: Math.max(20, countText.implicitWidth + 8)
        height: 20
        radius: 10
        color: "#673AB7"
        x: Tr.rightToLeft ? button.x - width / 3 : button.x + button.width - width * 2 / 3
        y: button.y + button.height - height * 2 / 3
        opacity: shown ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 200 } }
        Text {
            id: countText
            objectName: "waitingCount"
            anchors.centerIn: parent
            text: status.waitingCount
            color: "white"
            font.pixelSize: 12
        }
    }
}
