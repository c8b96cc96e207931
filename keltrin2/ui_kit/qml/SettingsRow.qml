import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// A settings row (SettingsListTile): the title, then the subtitle element or text (grey), and a
// thin divider under it.
ItemDelegate {
    id: root
    property string title
    property string subtitle
    property Component subtitleItem: null

    width: parent ? parent.width : implicitWidth
    topPadding: 6
    bottomPadding: 6
    // A plain press tint rather than Material's ripple, which Qt Quick's software renderer draws
    // as a circle at the window's corner.
    background: Rectangle {
        implicitHeight: root.Material.delegateHeight
        color: root.down ? root.Material.rippleColor : "transparent"
    }
    contentItem: ColumnLayout {
        spacing: 2
        // The alignments are set so that a right-to-left layout mirrors them to the row's start,
        // which a Latin value (an address, a port) would otherwise leave at the far edge.
        PlainLabel {
            text: root.title
            font.pixelSize: 15
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignLeft
            elide: Text.ElideRight
        }
        Loader {
            active: root.subtitleItem !== null
            visible: active
            sourceComponent: root.subtitleItem
            Layout.fillWidth: true
        }
        PlainLabel {
            visible: root.subtitleItem === null && root.subtitle.length > 0
            text: root.subtitle
            color: "#757575"
            font.pixelSize: 14
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignLeft
            wrapMode: Text.Wrap
        }
    }
    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: "#E0E0E0"
    }
}
