import QtQuick
import QtQuick.Controls
import Keltrin

// The current door under the banner (CustomDoorTextWidget): "Door: " and the name (or the name
// alone), nothing until the door is known; the profile may set its size. A new door cross-fades.
Item {
    id: root
    property bool withPrefix: true
    property int alignment: Text.AlignHCenter
    property font textFont: Qt.font({ pixelSize: 18 })
    property color color: "black"
    readonly property alias text: label.text

    implicitHeight: label.implicitHeight + 8
    implicitWidth: label.implicitWidth

    CurrentDoorLineState { id: door }

    PlainLabel {
        id: label
        objectName: "doorLineText"
        anchors.fill: parent
        visible: door.known
        text: (root.withPrefix ? Tr.t("door_") : "") + door.doorName
        // Size and weight from textFont; the faces, like every text's, from the page around it.
        font.bold: root.textFont.bold
        font.pixelSize: door.textSize > 0 ? door.textSize : root.textFont.pixelSize
        color: root.color
        horizontalAlignment: root.alignment
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        Behavior on text {
            SequentialAnimation {
                NumberAnimation { target: label; property: "opacity"; to: 0; duration: 125 }
                PropertyAction {}
                NumberAnimation { target: label; property: "opacity"; to: 1; duration: 125 }
            }
        }
    }
}
