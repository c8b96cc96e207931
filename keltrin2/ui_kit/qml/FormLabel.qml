import QtQuick
import QtQuick.Controls

// The label above each field of the setup and settings forms (getLabelText): black, 20, at the
// start of the line.
Label {
    font.pixelSize: 20
    color: "black"
    horizontalAlignment: Text.AlignLeft
    wrapMode: Text.Wrap
}
