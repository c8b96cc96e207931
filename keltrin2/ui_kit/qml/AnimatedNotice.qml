import QtQuick
import QtQuick.Controls
import Keltrin

// A bold, centred notice with a gentle, endless size pulse (CustomAnimatedText). A new text or
// colour starts the pulse again from its beginning.
//
// A reader shows this notice all day, and every change of the scale costs a whole frame of the
// window: an animation would draw at the display's rate (60 frames a second, most of a core with
// software rendering). The pulse is drawn in steps instead, a few a second, along the same
// sine-shaped swell, and not at all while the notice or its window is hidden.
Item {
    id: root
    property string text
    property color color: "black"
    property real fontSize: 30

    // One swell and back, and the time between two drawn steps of it.
    readonly property int period: 2400
    readonly property int stepInterval: 300
    // Where in the swell the notice stands, 0 to 1.
    property real phase: 0
    // The scale at the swell's fullest. The text is laid out that much narrower than the notice,
    // so that swollen it still keeps the margins its screen leaves around the notice.
    readonly property real fullSwell: 1.06
    // A text without spaces between its words (Japanese, Chinese) could only be broken inside a
    // word: it is drawn smaller to stand on one line, down to half its size, and broken only when
    // even that is too wide.
    readonly property bool oneLine: !KitRules.breaksBetweenWords(text) && smallest.advanceWidth <= label.width

    implicitWidth: label.implicitWidth
    implicitHeight: label.implicitHeight

    TextMetrics {
        id: smallest
        text: root.text
        font.family: label.font.family
        font.bold: true
        font.pixelSize: label.minimumPixelSize
    }

    Label {
        id: label
        objectName: "noticeText"
        anchors.centerIn: parent
        width: root.width / root.fullSwell
        text: root.text
        textFormat: Text.PlainText
        color: root.color
        font.pixelSize: root.fontSize
        font.bold: true
        horizontalAlignment: Text.AlignHCenter
        wrapMode: root.oneLine ? Text.NoWrap : Text.Wrap
        fontSizeMode: root.oneLine ? Text.HorizontalFit : Text.FixedSize
        minimumPixelSize: Math.ceil(root.fontSize / 2)
        scale: 1 + (root.fullSwell - 1) / 2 * (1 - Math.cos(2 * Math.PI * root.phase))
    }

    Timer {
        id: pulse
        objectName: "noticePulse"
        interval: root.stepInterval
        repeat: true
        running: root.visible && root.Window.visibility !== Window.Hidden
                 && root.Window.visibility !== Window.Minimized
        onTriggered: root.phase = (root.phase + interval / root.period) % 1
    }

    function restart() {
        phase = 0
        if (pulse.running)
            pulse.restart()
    }
    onTextChanged: restart()
    onColorChanged: restart()
}
