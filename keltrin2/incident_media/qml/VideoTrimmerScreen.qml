import QtQuick
import QtQuick.Controls
import Keltrin
import "qrc:/guard_tour_feature/widgets"

// The video trimmer as a page of its own: black, inside the safe area, left only through its own
// buttons (the back gesture does nothing).
Page {
    id: page
    objectName: "videoTrimmerPage"

    VideoTrimmerScreenState { id: screenState }
    readonly property alias pageState: screenState

    background: Rectangle { color: "black" }
    Keys.onBackPressed: event => { event.accepted = true }

    VideoTrimmer {
        id: body
        anchors.fill: parent
        trimmerState: screenState.trimmer
        primary: GtTheme.colors.primary
        primaryContent: GtTheme.colors.onPrimary
    }
    // The frames as the player decodes them, painted (a VideoOutput draws nothing under the
    // software scene graph).
    CameraPreview {
        id: picture
        objectName: "videoTrimmerPicture"
        parent: body.videoSlot
        anchors.fill: parent
        Component.onCompleted: screenState.trimmer.videoOutput = picture.videoSink
    }
}
