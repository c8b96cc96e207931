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

    // The height of the bar it sits in, given by the frame. Not read from the parent: the parent
    // is sized by this item, which would make the icon's size depend on itself.
    property real barHeight: 0
    // The icon as the screen's size asks, within the room of its bar.
    readonly property real room: barHeight > 0 ? barHeight - 8 : 1e6
    readonly property real shownSize: Math.max(16, Math.min(status.iconSize, room))

    implicitWidth: button.implicitWidth
    implicitHeight: button.implicitHeight

    ToolButton {
        id: button
        objectName: "connectionStatusButton"
        anchors.centerIn: parent
        padding: 4
        contentItem: Item {
            implicitWidth: root.shownSize
            implicitHeight: root.shownSize
            SvgIcon {
                objectName: "connectionStatusIcon"
                anchors.centerIn: parent
                size: root.shownSize
                name: status.icon
                color: status.iconColor
            }
        }
        onClicked: status.tap()
    }

    // Over the icon's bottom-end corner (bottom-start for right-to-left text).
    Rectangle {
        objectName: "waitingCountBadge"
        readonly property bool shown: status.waitingCount > 0
        readonly property real cornerX: button.x + button.width / 2 + (Tr.rightToLeft ? -1 : 1) * root.shownSize / 2
        readonly property real cornerY: button.y + button.height / 2 + root.shownSize / 2
        width: Math.max(20, countText.implicitWidth + 8)
        height: 20
        radius: 10
        color: "#673AB7"
        x: Math.max(0, Math.min(root.width - width, cornerX - width / 2))
        y: Math.min(root.height - height, cornerY - height * 3 / 4)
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
