import QtQuick
import Keltrin

// The notice of a rooted device (RootedDeviceWarningText): a desktop is never rooted, so it
// shows only when a screen says otherwise.
Rectangle {
    property bool rooted: false
    visible: rooted
    color: Theme.red
    implicitHeight: rooted ? label.implicitHeight + 16 : 0
    implicitWidth: label.implicitWidth + 16
    PlainLabel {
        id: label
        anchors.centerIn: parent
        width: parent.width - 16
        text: Tr.t("device_rooted_warning")
        color: "white"
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }
}
