import QtQuick
import QtQuick.Controls
import Keltrin

// The user photo (KtrUserImage): the row's picture, or the user's picture looked up in the
// database, framed round (an avatar of `roundRadius`) or as a square (rounded corners or a
// circle); the placeholder when there is none or the gender filter hides it. Hidden entirely
// while `showImages` is off.
Item {
    id: root

    property var picture: null           // the encoded picture bytes, when the row has them
    property string placeholder: "assets/images/unknown_user.png"
    property real size: 0                // the square's edge; 0: the space offered
    property real padding: 0
    property bool showImages: true
    property bool round: false
    property real roundRadius: 30
    property bool genderFilter: false
    property int gender: -1
    property bool circle: false          // the square variant's frame: circle instead of rectangle
    property color borderColor: "transparent"
    property real borderWidth: 0
    property bool shadow: true
    // The opaque colour the photo stands on, where the screen knows it: the shadow is then that
    // colour darkened, drawn opaque. Qt's software rasterizer blends a translucent fill as tall
    // as a large photo on its thread pool and waits for those threads, which a loaded machine
    // may not run for milliseconds, in the middle of the frame.
    property color backdrop: "transparent"
    property int userId: -1
    property bool lookUpPicture: false
    readonly property bool loading: photoState.loading
    // Picture bytes to show, given or looked up; empty bytes count as none.
    readonly property bool hasPicture: photoState.hasPicture

    // The bytes a look-up found (in the photo cache or the database), for the row to keep.
    signal loaded(var picture)

    readonly property real edge: round ? roundRadius * 2
                                       : Math.max(0, (size > 0 ? Math.min(size, offered) : offered))
    // The padding is part of the space offered, so the frame stays inside it.
    readonly property real offered: (Math.min(parent ? parent.width : size, parent ? parent.height : size) || size)
                                    - 2 * padding

    visible: showImages
    implicitWidth: showImages ? edge + 2 * padding : 0
    implicitHeight: implicitWidth

    UserPhotoState {
        id: photoState
        picture: root.picture ? root.picture : new ArrayBuffer(0)
        userId: root.userId
        lookUpPicture: root.lookUpPicture
        genderFilter: root.genderFilter
        gender: root.gender
        placeholder: root.placeholder
        shape: root.round ? 0 : (root.circle ? 2 : 1)
        edge: Math.max(1, Math.round(root.edge))
        onLoaded: bytes => root.loaded(bytes)
    }

    // A soft shadow under the frame, and the frame's white ground where a fitted picture
    // leaves room.
    Rectangle {
        visible: root.shadow && !photoState.loading
        x: root.padding + 1
        y: root.padding + 2
        width: root.edge
        height: root.edge
        radius: root.round || root.circle ? width / 2 : 12
        readonly property color tint: "#30000000"
        color: root.backdrop.a === 1 ? Qt.tint(root.backdrop, tint) : tint
    }
    Rectangle {
        visible: !photoState.loading
        x: root.padding
        y: root.padding
        width: root.edge
        height: root.edge
        radius: root.round || root.circle ? width / 2 : 12
        color: "white"
    }

    Image {
        id: image
        objectName: "photoImage"
        visible: !photoState.loading
        x: root.padding
        y: root.padding
        width: root.edge
        height: root.edge
        sourceSize: Qt.size(width, height)
        source: root.showImages ? photoState.source : ""
        asynchronous: true
        cache: false
        fillMode: Image.PreserveAspectFit
    }

    Rectangle {
        visible: root.borderWidth > 0 && !photoState.loading
        x: root.padding
        y: root.padding
        width: root.edge
        height: root.edge
        radius: root.round || root.circle ? width / 2 : 12
        color: "transparent"
        border.color: root.borderColor
        border.width: root.borderWidth
    }

    // Made only while a picture is looked up: photos are shown in lists and on every result.
    Loader {
        anchors.centerIn: parent
        width: Math.min(48, root.edge)
        height: width
        active: photoState.loading
        sourceComponent: BusyIndicator {
            running: true
        }
    }
}
