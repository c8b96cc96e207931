import QtQuick
import QtQuick.Controls
import Keltrin

// A holder's name sized by its length (DynamicFontSizeText): 32 for short names down to 24.
PlainLabel {
    font.pixelSize: KitRules.dynamicFontSize(text)
    horizontalAlignment: Text.AlignHCenter
    wrapMode: Text.Wrap
}
