import QtQuick
import QtQuick.Controls
import Keltrin

// A page's title in the app bar (CustomTitleWidget): semi-bold, at the start of the row; at most
// size 20 on a screen wider than tall.
Label {
    property bool landscape: false
    property real requestedSize: 20
    font.pixelSize: KitRules.titleFontSize(requestedSize, landscape)
    font.weight: Font.DemiBold
    horizontalAlignment: Text.AlignLeft
    elide: Text.ElideRight
    textFormat: Text.PlainText
}
