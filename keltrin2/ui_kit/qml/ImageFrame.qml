import QtQuick
import QtQuick.Controls
import Keltrin

// A picture frame of the forms (ReusableImageContainer): the picture file fitted inside a square
// over the background colour. With a file: a red clear icon at the top right and, when cropping
// is allowed, a red crop icon at the top left. The file is read afresh whenever `revision`
// changes, so a picture rewritten under the same name shows its new content.
Rectangle {
    id: root
    property real size: 200
    property string file                   // a local path; empty: no picture
    property int revision: 0
    property bool cropAllowed: false
    property real padding: 4
    property alias backgroundColor: root.color
    signal cleared()
    signal cropRequested()

    readonly property bool hasFile: file.length > 0
    implicitWidth: size
    implicitHeight: size
    color: "white"

    Image {
        objectName: "framePicture"
        anchors.fill: parent
        anchors.margins: root.padding
        visible: root.hasFile
        source: root.hasFile ? "file:" + root.file + "#" + root.revision : ""
        fillMode: Image.PreserveAspectFit
        cache: false
        asynchronous: true
    }
    ToolButton {
        objectName: "clearButton"
        visible: root.hasFile
        anchors.top: parent.top
        anchors.right: parent.right
        icon.source: Theme.iconUrl("clear", Theme.red)
        icon.color: "transparent"
        onClicked: root.cleared()
    }
    ToolButton {
        objectName: "cropButton"
        visible: root.hasFile && root.cropAllowed
        anchors.top: parent.top
        anchors.left: parent.left
        icon.source: Theme.iconUrl("crop", Theme.red)
        icon.color: "transparent"
        onClicked: root.cropRequested()
    }
}
