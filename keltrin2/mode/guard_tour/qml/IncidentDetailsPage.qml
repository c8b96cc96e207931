import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Keltrin
import "qrc:/keltrin/ui_kit"
import "qrc:/guard_tour_feature/widgets"

// The incident form (IncidentDetailsPageState): who reports, the severity tiles, the description,
// the attachments card and the submit button, in one scrolling column. The opener keeps it built
// while it hides it. File names are outside text and shown as plain text.
Item {
    id: root
    objectName: "incidentForm"

    property QtObject form: null
    readonly property var colors: GtTheme.colors
    readonly property var texts: form ? form.texts : ({})
    readonly property var severities: [
        { value: 1, key: "gt_severity_low", icon: "info", background: "#ECFDF5", accent: "#059669" },
        { value: 2, key: "gt_severity_medium", icon: "warning", background: "#FFFBEB", accent: "#D97706" },
        { value: 3, key: "gt_severity_high", icon: "error_outline", background: "#FEF2F2", accent: "#DC2626" },
        { value: 4, key: "gt_severity_urgent", icon: "danger", background: "#FEF2F2", accent: "#991B1B" }
    ]

    function tinted(colour, alpha) { return Qt.rgba(colour.r, colour.g, colour.b, alpha) }

    // A tap outside the fields takes the focus away (and an on-screen keyboard with it).
    MouseArea {
        anchors.fill: parent
        onPressed: mouse => { root.forceActiveFocus(); mouse.accepted = false }
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 32
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            x: 16
            y: 16
            width: scroller.width - 32
            spacing: 16

            // --- details --------------------------------------------------------------------
            Card {
                ColumnLayout {
                    width: parent.width
                    spacing: 14

                    RowLayout {
                        spacing: 8
                        Layout.fillWidth: true
                        SvgIcon { name: "person"; color: root.colors.iconSecondary; size: 22 }
                        PlainLabel {
                            objectName: "reporterLine"
                            Layout.fillWidth: true
                            text: root.form ? root.form.reporterLine : ""
                            color: root.colors.textPrimary
                            font.pixelSize: 15
                            font.weight: Font.Medium
                            elide: Text.ElideRight
                        }
                    }

                    Label {
                        text: (root.texts.gt_select_severity || "") + " *"
                        color: root.form && root.form.severityError ? root.colors.error : root.colors.textPrimary
                        font.pixelSize: 15
                        font.weight: Font.DemiBold
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        Repeater {
                            model: root.severities
                            delegate: AbstractButton {
                                id: tile
                                required property var modelData
                                readonly property bool chosen: root.form !== null && root.form.severity === modelData.value
                                objectName: "severityTile_" + modelData.value
                                Layout.fillWidth: true
                                Layout.preferredWidth: 1
                                implicitHeight: 72
                                onClicked: root.form.setSeverity(modelData.value)
                                background: Rectangle {
                                    radius: 10
                                    color: tile.chosen ? tile.modelData.background : root.colors.background
                                    border.width: tile.chosen ? 1.5 : 1
                                    border.color: tile.chosen ? tile.modelData.accent
                                                  : root.form && root.form.severityError
                                                    ? root.tinted(root.colors.error, 0.6) : root.tinted(root.colors.textSecondary, 0.25)
                                    Behavior on color { ColorAnimation { duration: 150 } }
                                    Behavior on border.color { ColorAnimation { duration: 150 } }
                                }
                                contentItem: Column {
                                    spacing: 4
                                    topPadding: 10
                                    SvgIcon {
                                        anchors.horizontalCenter: parent.horizontalCenter
                                        name: tile.modelData.icon
                                        color: tile.chosen ? tile.modelData.accent : root.colors.textSecondary
                                        size: 24
                                    }
                                    Label {
                                        width: parent.width
                                        horizontalAlignment: Text.AlignHCenter
                                        text: root.texts[tile.modelData.key] || ""
                                        color: tile.chosen ? tile.modelData.accent : root.colors.textSecondary
                                        font.pixelSize: 13
                                        font.weight: tile.chosen ? Font.Bold : Font.Medium
                                        elide: Text.ElideRight
                                    }
                                }
                            }
                        }
                    }
                    Label {
                        objectName: "severityError"
                        visible: root.form !== null && root.form.severityError
                        text: root.texts.gt_please_select_severity || ""
                        color: root.colors.error
                        font.pixelSize: 12
                    }

                    Label {
                        text: (root.texts.gt_enter_description || "") + " *"
                        color: root.form && root.form.descriptionError ? root.colors.error : root.colors.textPrimary
                        font.pixelSize: 15
                        font.weight: Font.DemiBold
                    }
                    Rectangle {
                        Layout.fillWidth: true
                        implicitHeight: Math.min(Math.max(description.implicitHeight, 48), 5 * 22 + 24)
                        radius: 8
                        color: root.colors.surface
                        border.width: description.activeFocus ? 2 : 1
                        border.color: root.form && root.form.descriptionError ? root.colors.error
                                      : description.activeFocus ? root.colors.primary : root.colors.textSecondary
                        ScrollView {
                            anchors.fill: parent
                            TextArea {
                                id: description
                                objectName: "incidentDescription"
                                placeholderText: root.texts.gt_description_hint || ""
                                wrapMode: TextEdit.Wrap
                                textFormat: TextEdit.PlainText
                                // What the guard types starts where the screen's lines start,
                                // whatever its script.
                                horizontalAlignment: TextEdit.AlignLeft
                                font.pixelSize: 15
                                color: root.colors.textPrimary
                                background: null
                                leftPadding: 12
                                rightPadding: 12
                                topPadding: 12
                                bottomPadding: 12
                                onTextChanged: if (root.form && text !== root.form.description) root.form.setDescription(text)
                                // The form clears itself after a save.
                                Connections {
                                    target: root.form
                                    function onChanged() {
                                        if (root.form.description !== description.text) description.text = root.form.description
                                    }
                                }
                            }
                        }
                    }
                    Label {
                        objectName: "descriptionError"
                        visible: root.form !== null && root.form.descriptionError
                        text: root.texts.gt_please_enter_description || ""
                        color: root.colors.error
                        font.pixelSize: 12
                    }
                }
            }

            // --- attachments ----------------------------------------------------------------
            Card {
                objectName: "attachmentsCard"
                ColumnLayout {
                    width: parent.width
                    spacing: 12

                    Label {
                        text: root.texts.gt_attachments || ""
                        color: root.colors.textPrimary
                        font.pixelSize: 16
                        font.weight: Font.DemiBold
                    }
                    RowLayout {
                        objectName: "attachmentButtons"
                        Layout.fillWidth: true
                        spacing: 8
                        ActionButton { objectName: "photoButton"; iconName: "camera"; label: root.texts.gt_photo || ""; onClicked: root.form.takePhoto() }
                        ActionButton { objectName: "videoButton"; iconName: "videocam"; label: root.texts.gt_video || ""; onClicked: root.form.recordVideo() }
                        ActionButton { objectName: "galleryButton"; iconName: "photo_library"; label: root.texts.gt_gallery || ""; onClicked: root.form.pickFromGallery() }
                        ActionButton {
                            objectName: "voiceNoteButton"
                            readonly property bool recording: root.form !== null && root.form.recording
                            iconName: recording ? "stop" : "mic"
                            label: recording ? root.form.elapsedText : (root.texts.gt_voice_note || "")
                            accent: recording ? "#DC2626" : root.colors.primary
                            tint: recording ? 0.10 : 0.07
                            onClicked: root.form.toggleRecording()
                        }
                    }

                    Rectangle {
                        objectName: "recordingBanner"
                        Layout.fillWidth: true
                        visible: root.form !== null && root.form.recording
                        implicitHeight: 40
                        radius: 8
                        color: "#FEF2F2"
                        Row {
                            anchors.verticalCenter: parent.verticalCenter
                            x: 12
                            spacing: 8
                            Rectangle { anchors.verticalCenter: parent.verticalCenter; width: 10; height: 10; radius: 5; color: "#DC2626" }
                            Label {
                                text: (root.texts.gt_recording || "") + " " + (root.form ? root.form.elapsedText : "")
                                color: "#B91C1C"
                                font.pixelSize: 14
                                font.weight: Font.Medium
                            }
                        }
                    }

                    Repeater {
                        model: root.form ? root.form.voiceNotes : []
                        delegate: VoiceNotePlayer { required property var modelData; required property int index; note: modelData; row: index }
                    }

                    Repeater {
                        model: root.form ? root.form.attachments : []
                        delegate: AttachmentRow { required property var modelData; required property int index; item: modelData; row: index }
                    }

                    Rectangle {
                        objectName: "noAttachments"
                        Layout.fillWidth: true
                        visible: root.form !== null && root.form.attachments.length === 0 && root.form.voiceNotes.length === 0
                                 && !root.form.recording
                        implicitHeight: 72
                        radius: 10
                        color: root.colors.surfaceVariant
                        Row {
                            anchors.centerIn: parent
                            spacing: 8
                            SvgIcon { anchors.verticalCenter: parent.verticalCenter; name: "attach_file"; color: root.colors.textSecondary; size: 22 }
                            Label {
                                anchors.verticalCenter: parent.verticalCenter
                                text: root.texts.gt_no_attachments_yet || ""
                                color: root.colors.textSecondary
                                font.pixelSize: 14
                            }
                        }
                    }
                }
            }

            // --- submit -----------------------------------------------------------------------
            AbstractButton {
                id: submit
                objectName: "submitIncidentButton"
                Layout.fillWidth: true
                readonly property bool loading: root.form !== null && root.form.submitting
                enabled: !loading
                implicitHeight: 24 + 28
                onClicked: root.form.submit()
                background: Rectangle { radius: 8; color: submit.loading ? "#9E9E9E" : root.colors.primary }
                contentItem: Item {
                    Label {
                        anchors.centerIn: parent
                        visible: !submit.loading
                        text: root.texts.gt_submit_incident || ""
                        color: root.colors.onPrimary
                        font.pixelSize: 20
                        font.bold: true
                    }
                    // A turning ring 20 × 20 with a stroke of 2 in the label's colour: Material's
                    // own ring is drawn 4 wide at any size.
                    Item {
                        id: spinner
                        objectName: "submitSpinner"
                        readonly property real stroke: 2
                        readonly property color color: root.colors.onPrimary
                        anchors.centerIn: parent
                        width: 20
                        height: 20
                        visible: submit.loading
                        onColorChanged: ring.requestPaint()
                        Canvas {
                            id: ring
                            anchors.fill: parent
                            onPaint: {
                                const ctx = getContext("2d")
                                ctx.reset()
                                ctx.strokeStyle = spinner.color
                                ctx.lineWidth = spinner.stroke
                                ctx.lineCap = "round"
                                ctx.beginPath()
                                ctx.arc(width / 2, height / 2, (width - spinner.stroke) / 2, 0, Math.PI * 1.5)
                                ctx.stroke()
                            }
                        }
                        RotationAnimator on rotation {
                            from: 0
                            to: 360
                            duration: 1000
                            loops: Animation.Infinite
                            running: spinner.visible
                        }
                    }
                }
            }
        }
    }

    // Remove an attachment or a voice note only after the guard says so.
    Dialog {
        id: removal
        objectName: "removeDialog"
        property var onConfirm: null
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(parent ? parent.width - 48 : 400, 420)
        modal: true
        header: Row {
            spacing: 10
            padding: 20
            SvgIcon { anchors.verticalCenter: parent.verticalCenter; name: "warning"; color: "#DC2626"; size: 26 }
            Label {
                anchors.verticalCenter: parent.verticalCenter
                text: root.texts.gt_delete_attachment_title || ""
                font.pixelSize: 18
                font.bold: true
            }
        }
        contentItem: Label {
            text: root.texts.gt_delete_attachment_message || ""
            wrapMode: Text.Wrap
            font.pixelSize: 15
        }
        footer: DialogButtonBox {
            Button {
                objectName: "removeCancel"
                text: root.texts.gt_cancel || ""
                flat: true
                onClicked: removal.reject()
            }
            Button {
                objectName: "removeConfirm"
                text: root.texts.gt_remove || ""
                highlighted: true
                Material.accent: "#DC2626"
                onClicked: {
                    const action = removal.onConfirm
                    removal.onConfirm = null
                    removal.close()
                    if (action) action()
                }
            }
        }
        onRejected: onConfirm = null
        function ask(action) { onConfirm = action; open() }
    }

    component Card: Rectangle {
        default property alias content: holder.data
        Layout.fillWidth: true
        implicitHeight: holder.childrenRect.height + 32
        radius: 14
        color: root.colors.surface
        border.color: root.colors.border
        Item {
            id: holder
            x: 16
            y: 16
            width: parent.width - 32
            height: childrenRect.height
        }
    }

    component ActionButton: AbstractButton {
        id: action
        property string iconName
        property string label
        property color accent: root.colors.primary
        property real tint: 0.07
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        implicitHeight: 68
        background: Rectangle { radius: 12; color: root.tinted(action.accent, action.pressed ? action.tint * 2 : action.tint) }
        contentItem: Column {
            spacing: 4
            topPadding: 10
            SvgIcon { anchors.horizontalCenter: parent.horizontalCenter; name: action.iconName; color: action.accent; size: 24 }
            Label {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: action.label
                color: action.accent
                font.pixelSize: 12
                font.weight: Font.DemiBold
                elide: Text.ElideRight
            }
        }
    }

    component AttachmentRow: RowLayout {
        id: attachment
        property var item
        property int row
        objectName: "attachmentRow_" + row
        Layout.fillWidth: true
        spacing: 12
        Rectangle {
            implicitWidth: 52
            implicitHeight: 52
            radius: 8
            color: root.tinted(root.colors.primary, 0.08)
            clip: true
            Image {
                id: thumbnail
                objectName: "attachmentThumbnail_" + attachment.row
                anchors.fill: parent
                visible: attachment.item.path.length > 0
                source: visible ? "file:" + attachment.item.path : ""
                sourceSize: Qt.size(104, 104)
                fillMode: Image.PreserveAspectCrop
                asynchronous: true
                cache: false
            }
            SvgIcon {
                objectName: "attachmentPlaceholder_" + attachment.row
                anchors.centerIn: parent
                visible: !thumbnail.visible
                name: attachment.item.isImage ? "photo_library" : "videocam"
                color: root.colors.primary
                size: 26
            }
        }
        PlainLabel {
            Layout.fillWidth: true
            text: attachment.item.fileName
            font.pixelSize: 14
            font.bold: true
            maximumLineCount: 2
            wrapMode: Text.WrapAnywhere
            elide: Text.ElideRight
        }
        ToolButton {
            objectName: "cropAttachment_" + attachment.row
            visible: attachment.item.isImage && attachment.item.path.length > 0
            icon.source: Theme.iconUrl("crop", root.colors.primary)
            icon.color: root.colors.primary
            ToolTip.visible: hovered
            ToolTip.text: root.texts.gt_crop_photo || ""
            onClicked: root.form.cropAttachment(attachment.row)
        }
        ToolButton {
            objectName: "removeAttachment_" + attachment.row
            icon.source: Theme.iconUrl("close", "#DC2626")
            icon.color: "#DC2626"
            onClicked: removal.ask(() => root.form.removeAttachment(attachment.row))
        }
    }

    component VoiceNotePlayer: ColumnLayout {
        id: player
        property var note
        property int row
        readonly property bool playing: root.form !== null && root.form.playingNoteId === note.id
        readonly property bool loaded: playing || (root.form !== null && root.form.pausedNoteId === note.id)
        readonly property real length: loaded ? root.form.noteLengthMs : note.durationMs
        readonly property real position: loaded ? Math.min(Math.max(root.form.notePositionMs, 0), length) : 0
        objectName: "voiceNote_" + row
        Layout.fillWidth: true
        spacing: 2
        PlainLabel {
            Layout.fillWidth: true
            text: player.note.fileName
            font.pixelSize: 13
            font.weight: Font.Medium
            elide: Text.ElideRight
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            RoundButton {
                objectName: "playVoiceNote_" + player.row
                implicitWidth: 44
                implicitHeight: 44
                icon.source: Theme.iconUrl(player.playing ? "pause" : "play_arrow", root.colors.onPrimary)
                icon.color: root.colors.onPrimary
                Material.background: root.colors.primary
                onClicked: root.form.togglePlayback(player.note.id)
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0
                Slider {
                    objectName: "seekVoiceNote_" + player.row
                    Layout.fillWidth: true
                    from: 0
                    to: player.length >= 1 ? player.length : 1
                    value: player.length >= 1 ? player.position : 0
                    enabled: player.loaded && player.length >= 1
                    Material.accent: root.colors.primary
                    onPressedChanged: pressed ? root.form.beginSeek() : root.form.seekTo(value)
                    onMoved: root.form.dragSeek(value)
                }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: 8
                    Layout.rightMargin: 8
                    Label { text: root.form ? root.form.formatDuration(player.position) : ""; font.pixelSize: 11; color: root.colors.textSecondary }
                    Item { Layout.fillWidth: true }
                    Label { text: root.form ? root.form.formatDuration(player.length) : ""; font.pixelSize: 11; color: root.colors.textSecondary }
                }
            }
            ToolButton {
                objectName: "removeVoiceNote_" + player.row
                icon.source: Theme.iconUrl("delete", "#DC2626")
                icon.color: "#DC2626"
                ToolTip.visible: hovered
                ToolTip.text: root.texts.gt_remove_voice_note || ""
                onClicked: removal.ask(() => root.form.removeVoiceNote(player.note.id))
            }
        }
    }
}
