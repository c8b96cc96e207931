import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// The video trimmer screen's body on black: a spinner while the video opens, the trimmer (the
// picture, the timeline with its two handles and playhead, the lengths, the playback buttons,
// "Skip trimming" and "Save"), or the error view with "Go Back". All decisions are the state's;
// the host puts the picture into `videoSlot` and gives the colours.
Item {
    id: root
    objectName: "videoTrimmer"
    property var trimmerState
    property color primary: "black"
    property color primaryContent: "white"
    readonly property alias videoSlot: videoSlot
    readonly property var texts: trimmerState ? trimmerState.texts : ({})

    Rectangle { anchors.fill: parent; color: "black" }

    BusyIndicator {
        objectName: "trimmerSpinner"
        anchors.centerIn: parent
        visible: root.trimmerState && root.trimmerState.view === "loading"
        running: visible
        Material.accent: "white"
    }

    ColumnLayout {
        id: trimmer
        anchors.fill: parent
        spacing: 0
        visible: root.trimmerState && root.trimmerState.view === "trimmer"

        // 1. the top bar
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 4
            ToolButton {
                objectName: "trimmerClose"
                Layout.preferredWidth: 48
                Layout.preferredHeight: 48
                contentItem: Item { GtIcon { anchors.centerIn: parent; name: "close"; color: "white"; size: 26 } }
                // Also while a cut runs: only the handles, the playhead and the two bottom
                // buttons wait for it.
                onClicked: root.trimmerState.closeTrimmer()
            }
            Label {
                objectName: "trimmerTitle"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: root.texts.title || ""
                color: "white"
                font.pixelSize: 17
                font.weight: Font.DemiBold
                elide: Text.ElideRight
            }
            Item { Layout.preferredWidth: 48; Layout.preferredHeight: 48 }
        }

        // 2. the picture at the video's shape, centred, with the play disc while paused
        Item {
            id: videoArea
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            readonly property real ratio: root.trimmerState ? root.trimmerState.aspectRatio : 16 / 9
            Item {
                id: videoSlot
                objectName: "trimmerVideo"
                anchors.centerIn: parent
                width: Math.min(videoArea.width, videoArea.height * videoArea.ratio)
                height: width / videoArea.ratio
            }
            Rectangle {
                objectName: "trimmerPlayDisc"
                anchors.centerIn: parent
                width: 64; height: 64; radius: 32
                color: "black"; opacity: 0.5
                visible: root.trimmerState && !root.trimmerState.playing
            }
            GtIcon {
                anchors.centerIn: parent
                name: "play"; color: "white"; size: 40
                visible: root.trimmerState && !root.trimmerState.playing
            }
            TapHandler { onTapped: root.trimmerState.togglePlayback() }
        }

        // 3. the timeline: always left to right, as time runs
        Item { Layout.preferredHeight: 12 }
        Item {
            id: timeline
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.preferredHeight: 18 + 56
            LayoutMirroring.enabled: false
            LayoutMirroring.childrenInherit: true
            readonly property real w: width
            readonly property var st: root.trimmerState
            onWidthChanged: if (st) st.trackWidth = width
            Component.onCompleted: if (st) st.trackWidth = width

            function clampLabel(x) { return Math.max(0, Math.min(x, w - 40)) }
            Label {
                objectName: "trimStartLabel"
                x: timeline.clampLabel(timeline.st ? timeline.st.startX : 0)
                width: 40; height: 18
                text: timeline.st ? timeline.st.startLabel : ""
                color: "white"; font.pixelSize: 11
            }
            Label {
                objectName: "trimEndLabel"
                x: timeline.clampLabel(timeline.st ? timeline.st.endX - 40 : 0)
                width: 40; height: 18
                horizontalAlignment: Text.AlignRight
                text: timeline.st ? timeline.st.endLabel : ""
                color: "white"; font.pixelSize: 11
            }

            Item {
                id: track
                y: 18
                width: parent.width
                height: 56
                readonly property real sx: timeline.st ? timeline.st.startX : 0
                readonly property real ex: timeline.st ? timeline.st.endX : 0
                function limit(v) { return Math.max(0, Math.min(v, track.width)) }

                Rectangle { anchors.fill: parent; radius: 6; color: Qt.rgba(1, 1, 1, 0.1) }
                Rectangle {
                    objectName: "trimRange"
                    x: track.sx; width: track.limit(track.ex - track.sx); height: parent.height
                    color: Qt.rgba(root.primary.r, root.primary.g, root.primary.b, 0.35)
                    Rectangle { width: 3; height: parent.height; color: "white" }
                    Rectangle { anchors.right: parent.right; width: 3; height: parent.height; color: "white" }
                }
                Rectangle {
                    x: track.sx + 3; width: track.limit(track.ex - track.sx - 6); height: 2
                    color: Qt.rgba(1, 1, 1, 0.6)
                }
                Rectangle {
                    x: track.sx + 3; y: parent.height - 2; width: track.limit(track.ex - track.sx - 6); height: 2
                    color: Qt.rgba(1, 1, 1, 0.6)
                }

                // A touch strip 28 pixels wide centred on `at`, reporting horizontal movements
                // in the track's pixels (the strip itself moves along as the state follows).
                component Strip: MouseArea {
                    id: strip
                    property real at
                    property bool enabledDrag: true
                    property real lastX: 0
                    signal began()
                    signal moved(real dx)
                    signal ended()
                    x: at - 14; width: 28; height: track.height
                    enabled: enabledDrag
                    preventStealing: true
                    function trackX(mouse) { return strip.mapToItem(track, mouse.x, 0).x }
                    onPressed: mouse => { lastX = trackX(mouse); began() }
                    onPositionChanged: mouse => {
                        const now = trackX(mouse)
                        const dx = now - lastX
                        lastX = now
                        if (dx !== 0) moved(dx)
                    }
                    onReleased: ended()
                    onCanceled: ended()
                }

                Strip {
                    objectName: "trimPlayhead"
                    at: timeline.st ? timeline.st.playheadX : 0
                    visible: timeline.st && timeline.st.playheadShown
                    enabledDrag: timeline.st && !timeline.st.exporting
                    onBegan: timeline.st.beginScrub()
                    onMoved: (dx) => timeline.st.moveScrub(dx)
                    onEnded: timeline.st.endScrub()
                    Rectangle { anchors.centerIn: parent; width: 3; height: parent.height; radius: 1.5; color: "#FFC107" }
                }
                Strip {
                    objectName: "trimStartHandle"
                    at: track.sx
                    enabledDrag: timeline.st && !timeline.st.exporting
                    onMoved: (dx) => timeline.st.moveStartHandle(dx)
                    onEnded: timeline.st.handleDragEnded()
                    Rectangle { anchors.centerIn: parent; width: 4; height: 24; radius: 2; color: "white" }
                }
                Strip {
                    objectName: "trimEndHandle"
                    at: track.ex
                    enabledDrag: timeline.st && !timeline.st.exporting
                    onMoved: (dx) => timeline.st.moveEndHandle(dx)
                    onEnded: timeline.st.handleDragEnded()
                    Rectangle { anchors.centerIn: parent; width: 4; height: 24; radius: 2; color: "white" }
                }
            }
        }

        // 4. the lengths, under the timeline's ends they belong to
        Item { Layout.preferredHeight: 16 }
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            LayoutMirroring.enabled: false
            LayoutMirroring.childrenInherit: true
            Label {
                objectName: "trimElapsed"
                text: root.trimmerState ? root.trimmerState.elapsedLabel : ""
                color: Qt.rgba(1, 1, 1, 0.7); font.pixelSize: 12
            }
            Item { Layout.fillWidth: true }
            Rectangle {
                color: Qt.rgba(root.primary.r, root.primary.g, root.primary.b, 0.6)
                radius: 12
                implicitWidth: keptLabel.implicitWidth + 24
                implicitHeight: keptLabel.implicitHeight + 8
                Label {
                    id: keptLabel
                    objectName: "trimKept"
                    anchors.centerIn: parent
                    text: root.trimmerState ? root.trimmerState.keptLabel : ""
                    color: "white"; font.pixelSize: 13; font.weight: Font.DemiBold
                }
            }
            Item { Layout.fillWidth: true }
            Label {
                objectName: "trimTotal"
                text: root.trimmerState ? root.trimmerState.totalLabel : ""
                color: Qt.rgba(1, 1, 1, 0.7); font.pixelSize: 12
            }
        }

        // 5. playback
        Item { Layout.preferredHeight: 8 }
        Row {
            Layout.alignment: Qt.AlignHCenter
            spacing: 16
            LayoutMirroring.enabled: false
            ToolButton {
                objectName: "trimSkipToStart"
                anchors.verticalCenter: parent.verticalCenter
                contentItem: Item { GtIcon { anchors.centerIn: parent; name: "skip_previous"; color: Qt.rgba(1, 1, 1, 0.7); size: 28 } }
                onClicked: root.trimmerState.skipToStart()
            }
            RoundButton {
                objectName: "trimPlayPause"
                width: 52; height: 52
                padding: 0
                Material.background: root.primary
                contentItem: Item {
                    GtIcon {
                        anchors.centerIn: parent
                        name: root.trimmerState && root.trimmerState.playing ? "pause" : "play"
                        color: root.primaryContent; size: 30
                    }
                }
                onClicked: root.trimmerState.togglePlayback()
            }
            ToolButton {
                objectName: "trimSkipToEnd"
                anchors.verticalCenter: parent.verticalCenter
                contentItem: Item { GtIcon { anchors.centerIn: parent; name: "skip_next"; color: Qt.rgba(1, 1, 1, 0.7); size: 28 } }
                onClicked: root.trimmerState.skipToEnd()
            }
        }

        // 6. Skip trimming and Save
        Item { Layout.preferredHeight: 12 }
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            spacing: 12
            readonly property bool busy: root.trimmerState && root.trimmerState.exporting
            Button {
                id: skipButton
                objectName: "trimSkipButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                flat: true
                topPadding: 14; bottomPadding: 14
                enabled: !parent.busy
                background: Rectangle { radius: 10; color: "transparent"; border.width: 1; border.color: Qt.rgba(1, 1, 1, 0.3) }
                contentItem: Label {
                    text: root.texts.skip || ""
                    color: Qt.rgba(1, 1, 1, 0.7)
                    horizontalAlignment: Text.AlignHCenter
                    elide: Text.ElideRight
                }
                onClicked: root.trimmerState.useOriginal()
            }
            Button {
                objectName: "trimSaveButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                topPadding: 14; bottomPadding: 14
                enabled: !parent.busy
                background: Rectangle { radius: 10; color: root.primary }
                contentItem: Item {
                    implicitHeight: saveLabel.implicitHeight
                    Label {
                        id: saveLabel
                        anchors.fill: parent
                        visible: !root.trimmerState || !root.trimmerState.exporting
                        text: root.texts.save || ""
                        color: root.primaryContent
                        font.weight: Font.DemiBold
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        elide: Text.ElideRight
                    }
                    BusyIndicator {
                        objectName: "trimSaveSpinner"
                        anchors.centerIn: parent
                        width: 20; height: 20
                        padding: 0
                        visible: root.trimmerState && root.trimmerState.exporting
                        running: visible
                        Material.accent: "white"
                    }
                }
                onClicked: root.trimmerState.exportTrim()
            }
        }
        Item { Layout.preferredHeight: 16 }
    }

    // The error view
    ColumnLayout {
        objectName: "trimmerError"
        anchors.centerIn: parent
        width: parent.width - 64
        spacing: 0
        visible: root.trimmerState && root.trimmerState.view === "error"
        GtIcon {
            Layout.alignment: Qt.AlignHCenter
            name: "videocam_off"; color: Qt.rgba(1, 1, 1, 0.54); size: 64
        }
        Item { Layout.preferredHeight: 16 }
        Label {
            objectName: "trimmerErrorText"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: root.trimmerState ? root.trimmerState.loadError : ""
            color: Qt.rgba(1, 1, 1, 0.7); font.pixelSize: 16
        }
        Item { Layout.preferredHeight: 24 }
        Button {
            objectName: "trimmerGoBack"
            Layout.alignment: Qt.AlignHCenter
            flat: true
            text: root.texts.goBack || ""
            Material.foreground: "white"
            onClicked: root.trimmerState.goBack()
        }
    }
}
