import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// A slider of the tool that shows its value: while it is held, a bubble above its handle says
// `valueText`, the same text the row shows beside it.
Slider {
    id: slider
    property string valueText

    ToolTip {
        objectName: slider.objectName + "Value"
        parent: slider.handle
        visible: slider.pressed
        text: slider.valueText
        delay: 0
        timeout: -1
        y: -height - 6
        x: (parent ? parent.width : 0) / 2 - width / 2
    }
}
