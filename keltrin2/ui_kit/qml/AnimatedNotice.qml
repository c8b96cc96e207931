import QtQuick
import QtQuick.Controls

// A bold, centred notice with a gentle, endless size pulse (CustomAnimatedText). A new text or
// colour starts the pulse again from its beginning.
Item {
    id: root
    property string text
    property color color: "black"
    property real fontSize: 30

    implicitWidth: label.implicitWidth
    implicitHeight: label.implicitHeight

    Label {
        id: label
        objectName: "noticeText"
        anchors.centerIn: parent
        width: root.width
        text: root.text
        textFormat: Text.PlainText
        color: root.color
        font.pixelSize: root.fontSize
        font.bold: true
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap

        SequentialAnimation on scale {
            id: pulse
            loops: Animation.Infinite
            NumberAnimation { from: 1.0; to: 1.06; duration: 900; easing.type: Easing.InOutSine }
            NumberAnimation { from: 1.06; to: 1.0; duration: 900; easing.type: Easing.InOutSine }
        }
    }

    function restart() { pulse.restart() }
    onTextChanged: restart()
    onColorChanged: restart()
}
