import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import GuardTour

// The media upload strip at the top of the tour screens: uploading (with the current file),
// paused (with Retry), failed, or "all done" for three seconds. It slides open and closed over
// 300 ms and takes no height while closed. Give it the host's worker handle and the language.
Item {
    id: root
    objectName: "mediaUploadStatusBanner"
    property alias worker: bannerState.worker
    property alias languageCode: bannerState.languageCode
    readonly property alias bannerState: bannerState
    // 0 closed, 1 open; a banner that starts while uploads run is open at once.
    property real openFactor: bannerState.open ? 1 : 0
    property bool animated: false

    MediaUploadStatusBannerState { id: bannerState }

    Behavior on openFactor {
        enabled: root.animated
        NumberAnimation { duration: 300; easing.type: Easing.OutCubic }
    }
    Component.onCompleted: animated = true

    implicitHeight: Math.round(tileItem.implicitHeight * openFactor)
    height: implicitHeight
    clip: true

    readonly property var look: ({
        "allDone": { main: "#388E3C", back: "#E8F5E9", icon: "check_circle" },
        "paused": { main: "#EF6C00", back: "#FFF3E0", icon: "pause_circle" },
        "uploading": { main: "#1976D2", back: "#E3F2FD", icon: "cloud_upload" },
        "failed": { main: "#D32F2F", back: "#FFEBEE", icon: "error" }
    })
    readonly property var current: look[bannerState.tile] || null

    Rectangle {
        id: tileItem
        objectName: "mediaUploadBannerTile"
        anchors.top: parent.top
        width: root.width
        visible: root.current !== null
        implicitHeight: visible ? row.implicitHeight + 20 : 0
        color: root.current ? root.current.back : "transparent"

        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 2
            color: root.current ? root.current.main : "transparent"
        }

        RowLayout {
            id: row
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            anchors.leftMargin: 16
            anchors.rightMargin: 12
            spacing: 12

            GtIcon {
                name: root.current ? root.current.icon : ""
                color: root.current ? root.current.main : "black"
                size: 24
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text {
                    objectName: "mediaUploadBannerTitle"
                    Layout.fillWidth: true
                    text: bannerState.title
                    textFormat: Text.PlainText
                    color: root.current ? root.current.main : "black"
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    elide: Text.ElideRight
                }
                Text {
                    objectName: "mediaUploadBannerSubtitle"
                    Layout.fillWidth: true
                    visible: text.length > 0
                    text: bannerState.subtitle
                    textFormat: Text.PlainText
                    color: root.current ? root.current.main : "black"
                    opacity: 0.85
                    font.pixelSize: 13
                    maximumLineCount: 1
                    elide: Text.ElideRight
                }
            }
            Text {
                objectName: "mediaUploadBannerTrailing"
                visible: bannerState.tile === "uploading" && text.length > 0
                text: bannerState.trailing
                textFormat: Text.PlainText
                color: "#E53935"
                font.pixelSize: 12
                font.weight: Font.Medium
            }
            Button {
                objectName: "mediaUploadBannerRetry"
                visible: bannerState.tile === "paused"
                flat: true
                text: bannerState.retryLabel
                font.weight: Font.DemiBold
                Material.foreground: "#EF6C00"
                onClicked: bannerState.retry()
            }
        }
    }
}
