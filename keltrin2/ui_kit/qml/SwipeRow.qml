import QtQuick
import QtQuick.Controls
import Keltrin

// A row that can be swiped away (DismissibleWidget): the swipe shows the background colour with
// the icon at the side it uncovers, and `dismissed` tells which way it went ("toEnd" or
// "toStart"). `directions`: "both", "toEnd" or "toStart".
// The row it holds is only its face: the swipe row takes every press on it, so that a row that
// takes presses of its own (a list tile) never keeps a swipe from it, nor answers a swipe as a
// tap. A tap is the swipe row's `clicked`, taken where `tappable` says so; a swipe row that can be
// neither swiped nor tapped lets the press through to what lies under it.
SwipeDelegate {
    id: root
    property string directions: "both"
    property color actionColor: Theme.red
    property string iconName: "delete"
    property Item row: null
    property bool tappable: false

    signal dismissed(string direction)

    padding: 0
    width: parent ? parent.width : implicitWidth
    containmentMask: swipe.enabled || tappable ? null : noPoint
    contentItem: Item {
        implicitHeight: root.row ? root.row.implicitHeight : 56
        data: root.row ? [root.row] : []
    }
    Binding {
        target: root.row
        property: "containmentMask"
        value: noPoint
        when: root.row !== null
    }
    QtObject {
        id: noPoint
        function contains(point: point): bool { return false }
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
            // Qt makes this item without an owner: it goes with the row, not with the program.
            Component.onCompleted: KitRules.keepWithRow(this, root)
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
