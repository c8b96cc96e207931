import QtQuick
import QtQuick.Controls
import "qrc:/guard_tour_feature/widgets"

// One round control of the camera screens: a white icon on a translucent black circle, with its
// label under it when it has one; drawn faint when dimmed.
AbstractButton {
    id: button
    property string iconName
    property string label
    property bool dimmed: false
    readonly property int circle: 56
    // The label hangs under the circle, so that a row of buttons lines up on their circles.
    implicitWidth: circle
    implicitHeight: circle

    contentItem: Item {
        Rectangle {
            id: disc
            width: button.circle
            height: button.circle
            radius: width / 2
            anchors.horizontalCenter: parent.horizontalCenter
            color: button.pressed ? "#99000000" : "#66000000"
            GtIcon {
                anchors.centerIn: parent
                name: button.iconName
                color: "white"
                size: 28
                opacity: button.dimmed ? 0.35 : 1
            }
        }
        Label {
            id: caption
            objectName: button.objectName + "Label"
            anchors.top: disc.bottom
            anchors.topMargin: 4
            anchors.horizontalCenter: parent.horizontalCenter
            visible: button.label.length > 0
            text: button.label
            color: "white"
            opacity: button.dimmed ? 0.35 : 1
            font.pixelSize: 13
        }
    }
    background: null
}
