import QtQuick

// Text that shrinks its font one point at a time, from fontSize down to minFontSize, until it
// fits its width in at most maxLines lines. It never grows beyond fontSize. At minFontSize a text
// that still does not fit is cut after maxLines lines.
Item {
    id: root

    property string text: ""
    property int maxLines: 1
    property real minFontSize: 14
    // The style: white, 16 pt, normal weight unless the user says otherwise.
    property real fontSize: 16
    property int fontWeight: Font.Normal
    property color color: "white"
    property alias horizontalAlignment: shown.horizontalAlignment

    // The size in use.
    readonly property real fittedFontSize: fitted.size

    // Unsized, it takes the text's own width at the full size: the text then fits as it is.
    implicitWidth: natural.implicitWidth
    implicitHeight: shown.implicitHeight

    // Measured on every change rather than in a binding: measuring writes to the probe, whose
    // changes would otherwise re-enter the binding that reads it.
    onTextChanged: refit()
    onWidthChanged: refit()
    onMaxLinesChanged: refit()
    onMinFontSizeChanged: refit()
    onFontSizeChanged: refit()
    onFontWeightChanged: refit()
    Component.onCompleted: refit()

    QtObject {
        id: fitted
        property real size: root.fontSize
    }

    Text {
        id: natural
        visible: false
        text: root.text
        font.pointSize: root.fontSize
        font.weight: root.fontWeight
    }

    // Measures one candidate size at a time; never shown.
    Text {
        id: probe
        visible: false
        wrapMode: Text.WordWrap
    }

    Text {
        id: shown
        objectName: "autoSizeTextShown"
        width: root.width
        text: root.text
        color: root.color
        wrapMode: Text.WordWrap
        maximumLineCount: Math.max(1, root.maxLines)
        clip: true
        font.pointSize: root.fittedFontSize
        font.weight: root.fontWeight
    }

    function refit() {
        fitted.size = largestFittingSize()
    }

    function largestFittingSize() {
        if (width <= 0 || text.length === 0) return fontSize
        const lines = Math.max(1, maxLines)
        probe.width = width
        probe.font.weight = fontWeight
        probe.text = text
        for (let size = fontSize; size > minFontSize; size -= 1) {
            probe.font.pointSize = size
            // A word longer than the line does not wrap: it makes the text wider than its box.
            if (probe.lineCount <= lines && probe.contentWidth <= width + 0.5) return size
        }
        return Math.min(fontSize, minFontSize)
    }
}
