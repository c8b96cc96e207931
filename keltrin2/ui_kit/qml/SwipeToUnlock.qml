import QtQuick
import QtQuick.Controls
import Keltrin

// The lock screen's body (SwipeToUnlock): the banner logo at the top and, at the bottom, a grey
// track with "Swipe to Unlock" and the logo knob. Released at nine tenths of the way or more,
// the knob stays at the end and `unlocked` runs once; released earlier, it returns to the start.
Rectangle {
    id: root
    property size screenSize: Qt.size(width, height)
    property real position: 0
    property bool isUnlocked: false
    readonly property real knobSize: 60
    signal unlocked()

    color: "white"

    BannerLogo {
        anchors.top: parent.top
        width: parent.width
        height: implicitHeight
        screenSize: root.screenSize
    }

    Rectangle {
        id: track
        objectName: "track"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 0
        height: root.knobSize
        radius: height / 2
        color: "#BDBDBD"

        Label {
            anchors.centerIn: parent
            text: Tr.t("swipe_to_unlock")
            font.pixelSize: 18
            color: "black"
        }

        Rectangle {
            id: knob
            objectName: "knob"
            width: root.knobSize
            height: root.knobSize
            radius: 12
            color: "white"
            border.color: "#9E9E9E"
            x: root.position
            Behavior on x { NumberAnimation { duration: 200 } }
            Image {
                anchors.fill: parent
                anchors.margins: 4
                source: Theme.assetUrl("assets/ktrlogo.png")
                fillMode: Image.PreserveAspectFit
            }
        }

        DragHandler {
            id: drag
            target: null
            enabled: !root.isUnlocked
            xAxis.enabled: true
            yAxis.enabled: false
            property real last: 0
            onActiveChanged: {
                if (active) {
                    last = 0
                    return
                }
                root.release()
            }
            onTranslationChanged: {
                root.dragBy(translation.x - last)
                last = translation.x
            }
        }
    }

    function dragBy(dx) {
        if (isUnlocked)
            return
        position = KitRules.swipeDrag(position, dx, track.width)
    }
    function release() {
        if (isUnlocked)
            return
        if (KitRules.swipeUnlocks(position, track.width)) {
            isUnlocked = true
            position = KitRules.swipeMaxPosition(track.width)
            unlocked()
        } else {
            position = 0
        }
    }
}
