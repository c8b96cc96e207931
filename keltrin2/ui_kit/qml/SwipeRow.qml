import QtQuick
import QtQuick.Controls
import Keltrin

// A row that can be swiped away (DismissibleWidget): the swipe shows the background colour with
// the icon at the side it uncovers, and `dismissed` tells which way it went ("toEnd" or
// "toStart"). `directions`: "both", "toEnd" or "toStart".
SwipeDelegate {
    id: root
    property string directions: "both"
    property color actionColor: Theme.red
    property string iconName: "delete"
    property Item row: null

    signal dismissed(string direction)

    padding: 0
    width: parent ? parent.width : implicitWidth
    contentItem: Item {
        implicitHeight: root.row ? root.row.implicitHeight : 56
        data: root.row ? [root.row] : []
    }

    swipe.left: directions !== "toStart" ? actionComponent : null
    swipe.right: directions !== "toEnd" ? actionComponent : null
    swipe.onCompleted: root.dismissed(swipe.position > 0 ? "toEnd" : "toStart")

    Component {
        id: actionComponent
        Rectangle {
            width: root.width
            height: root.height
            color: root.actionColor
            Image {
                anchors.verticalCenter: parent.verticalCenter
                x: root.swipe.position > 0 ? 16 : parent.width - width - 16
                width: 30
                height: 30
                sourceSize: Qt.size(30, 30)
                source: Theme.iconUrl(root.iconName, "white")
            }
        }
    }
}
