import QtQuick
import "qrc:/keltrin/ui_kit"

// A full-width box in `backgroundColor` with a pulsing, centred text (base_utils'
// getAnimatedTextWidget): 16 around the text, which is 30 high in `textColor`.
Rectangle {
    id: root
    property string text
    property color textColor: "white"
    property color backgroundColor: "black"

    color: backgroundColor
    implicitWidth: parent ? parent.width : 400
    implicitHeight: notice.implicitHeight + 32

    AnimatedNotice {
        id: notice
        objectName: "animatedText"
        anchors.fill: parent
        anchors.margins: 16
        text: root.text
        color: root.textColor
        fontSize: 30
    }
}
