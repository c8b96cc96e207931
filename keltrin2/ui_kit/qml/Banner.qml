import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Keltrin

// The mode banner (KTRBannerWidget): the logo (the profile's own, or the built-in picture of the
// mode), the line under it in portrait, the body with the pulsing prompt and, when switched on,
// the alarm button; the line after the body in landscape. A tap anywhere runs `tapped`; a finger
// that slides across it taps nothing (the window's GestureGuard takes such a press from it).
Item {
    id: root

    property size screenSize: Qt.size(width, height)
    property string prompt
    property string logoFile                     // "entry.png" … or empty for no built-in logo
    property Component lineUnderLogo: null       // the door or zone line
    property color backgroundColor: Theme.green
    property color textColor: Theme.white
    property bool useCustomLogo: false
    property string customLogo                   // Base64 picture
    property int logoHeight: 0
    property bool showAlarmButton: false
    property int mode: 0
    property bool landscape: screenSize.width > screenSize.height
    property bool scanDisabled: false
    // The current door is placed by GPS, and the reader is away from it.
    property bool doorByGps: false
    property bool awayFromDoor: false

    signal tapped()
    signal alarmPressed()

    readonly property string shownPrompt: scanDisabled ? Tr.t("scan_disabled")
                                          : (doorByGps && awayFromDoor ? Tr.t("gps_not_near_door") : prompt)

    CustomLogoState {
        id: customLogoState
        base64: root.useCustomLogo ? root.customLogo : ""
    }

    MouseArea {
        anchors.fill: parent
        onClicked: root.tapped()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Item {
            objectName: "customLogo"
            visible: root.useCustomLogo && customLogoState.valid
            Layout.fillWidth: true
            Layout.preferredHeight: visible ? customHeight : 0
            readonly property real customHeight: root.landscape
                ? (root.logoHeight > 0 ? root.logoHeight * 0.6 : root.screenSize.height * 0.1)
                : (root.logoHeight > 0 ? root.logoHeight : root.screenSize.width * 0.23981481481481481)
            Image {
                objectName: "customLogoPicture"
                anchors.centerIn: parent
                width: root.screenSize.width * 0.9
                height: parent.height
                fillMode: Image.PreserveAspectFit
                smooth: false
                cache: false
                // The profile's picture may be far larger than its box: decoded at the box's size,
                // the window holds what it shows, not the picture as sent. Not before the layout
                // has given the box its height, or it would be decoded once more at the width alone.
                sourceSize: Qt.size(Math.ceil(width), Math.ceil(height))
                source: width > 0 && height > 0 ? customLogoState.source : ""
            }
        }

        BannerLogo {
            objectName: "builtInLogo"
            visible: !root.useCustomLogo && root.logoFile.length > 0
            Layout.fillWidth: true
            Layout.preferredHeight: visible ? implicitHeight : 0
            screenSize: root.screenSize
            // The built-in picture is not decoded while the profile's own logo stands in its place.
            fileName: root.useCustomLogo ? "" : root.logoFile
            backgroundColor: KitRules.bannerLogoOnBlack(root.mode) ? "black" : "white"
        }

        Loader {
            active: !root.landscape && root.lineUnderLogo !== null
            visible: active
            Layout.fillWidth: true
            sourceComponent: root.lineUnderLogo
        }

        Rectangle {
            objectName: "bannerBody"
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: root.scanDisabled ? Theme.red : root.backgroundColor

            AnimatedNotice {
                objectName: "prompt"
                anchors.centerIn: parent
                width: parent.width - 32
                text: root.shownPrompt
                color: root.scanDisabled ? "black" : root.textColor
                fontSize: 48
            }

            RoundButton {
                objectName: "alarmButton"
                visible: root.showAlarmButton
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.bottom
                anchors.bottomMargin: root.screenSize.height * 0.1
                width: 72
                height: 72
                Material.background: "white"
                icon.source: Theme.iconUrl("ic_alarm", Theme.red)
                icon.color: "transparent"
                icon.width: 40
                icon.height: 40
                onClicked: root.alarmPressed()
            }
        }

        Loader {
            active: root.landscape && root.lineUnderLogo !== null
            visible: active
            Layout.fillWidth: true
            sourceComponent: root.lineUnderLogo
        }
    }
}
