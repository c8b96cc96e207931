import QtQuick
import QtQuick.Controls

// The title over the door, zone, muster-site and mode lists (getTitleWidget): bold, 16,
// centred, with a margin of 16 all round.
Label {
    font.pixelSize: 16
    font.bold: true
    horizontalAlignment: Text.AlignHCenter
    wrapMode: Text.Wrap
    padding: 16
}
