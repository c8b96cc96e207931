import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import GuardTour

// The incidents reported during a tour with the upload state of their photos, videos and voice
// notes: a card per incident (severity, time, description, media summary), expanded by a tap
// into its media rows with retry, cancel and remove-local actions. `listState` is the host's
// ReportedIncidentsListState. Outside text (descriptions, file names, errors) is plain text.
Item {
    id: root
    objectName: "reportedIncidentsList"
    property QtObject listState: null
    readonly property color primary: Material.primary

    function tr(key) { return listState ? listState.text(key) : key }
    function colourOf(name) { return name === "primary" ? root.primary : name }

    BusyIndicator {
        anchors.centerIn: parent
        visible: root.listState !== null && root.listState.loading
        running: visible
    }

    ColumnLayout {
        objectName: "reportedIncidentsEmpty"
        anchors.centerIn: parent
        visible: root.listState !== null && !root.listState.loading && root.listState.cards.length === 0
        spacing: 8
        GtIcon { Layout.alignment: Qt.AlignHCenter; name: "inbox"; color: "#94A3B8"; size: 48 }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: root.tr("gt_no_incidents")
            color: "#94A3B8"
            font.pixelSize: 16
        }
    }

    ListView {
        id: list
        objectName: "reportedIncidentsListView"
        anchors.fill: parent
        anchors.margins: 12
        visible: root.listState !== null && !root.listState.loading && root.listState.cards.length > 0
        spacing: 12
        clip: true
        model: root.listState ? root.listState.cards : []
        boundsBehavior: Flickable.DragOverBounds
        // Pulled down past its top and let go: reload.
        onDragEnded: if (contentY < originY - 64 && root.listState) root.listState.reload()
        delegate: incidentCard
    }

    Component {
        id: incidentCard
        Rectangle {
            id: card
            objectName: "incidentCard"
            required property var modelData
            width: ListView.view ? ListView.view.width : 0
            implicitHeight: cardColumn.implicitHeight + 24
            radius: 12
            color: "white"
            border.color: "#E2E8F0"

            TapHandler {
                enabled: card.modelData.hasMedia
                onTapped: root.listState.toggleExpanded(card.modelData.key)
            }

            ColumnLayout {
                id: cardColumn
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: 12
                spacing: 8

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    Rectangle {
                        objectName: "incidentSeverityChip"
                        visible: card.modelData.severityText !== undefined
                        radius: 10
                        color: card.modelData.severityBackground || "transparent"
                        implicitWidth: severityLabel.implicitWidth + 16
                        implicitHeight: severityLabel.implicitHeight + 6
                        Text {
                            id: severityLabel
                            anchors.centerIn: parent
                            text: card.modelData.severityText || ""
                            color: card.modelData.severityColor || "black"
                            font.pixelSize: 12
                            font.weight: Font.DemiBold
                        }
                    }
                    Item { Layout.fillWidth: true }
                    Text {
                        visible: text.length > 0
                        text: card.modelData.createdText
                        textFormat: Text.PlainText
                        color: "#64748B"
                        font.pixelSize: 13
                    }
                    GtIcon {
                        visible: card.modelData.hasMedia
                        name: card.modelData.expanded ? "expand_less" : "expand_more"
                        color: "#64748B"
                        size: 20
                    }
                }

                Text {
                    objectName: "incidentDescription"
                    Layout.fillWidth: true
                    visible: text.length > 0
                    text: card.modelData.description
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    maximumLineCount: card.modelData.expanded ? 20 : 4
                    elide: Text.ElideRight
                    color: "#0F172A"
                    font.pixelSize: 15
                }

                ColumnLayout {
                    visible: card.modelData.hasMedia
                    Layout.fillWidth: true
                    spacing: 4
                    ProgressBar {
                        Layout.fillWidth: true
                        value: card.modelData.progress || 0
                        Material.accent: root.colourOf(card.modelData.summaryColor || "#94A3B8")
                    }
                    RowLayout {
                        spacing: 6
                        GtIcon {
                            name: card.modelData.summaryIcon || ""
                            color: root.colourOf(card.modelData.summaryColor || "#94A3B8")
                            size: 16
                        }
                        Text {
                            objectName: "incidentMediaSummary"
                            text: card.modelData.summaryText || ""
                            color: root.colourOf(card.modelData.summaryColor || "#94A3B8")
                            font.pixelSize: 13
                            font.weight: Font.Medium
                        }
                        GtIcon {
                            visible: (card.modelData.orphanedText || "").length > 0
                            name: "warning"
                            color: "#F57C00"
                            size: 16
                        }
                        Text {
                            visible: text.length > 0
                            text: card.modelData.orphanedText || ""
                            color: "#F57C00"
                            font.pixelSize: 13
                        }
                    }
                }

                Rectangle {
                    visible: card.modelData.expanded
                    Layout.fillWidth: true
                    implicitHeight: 1
                    color: "#E2E8F0"
                }

                Button {
                    objectName: "incidentRetryAllFailed"
                    visible: card.modelData.expanded && (card.modelData.retryAllText || "").length > 0
                    Layout.fillWidth: true
                    flat: true
                    text: card.modelData.retryAllText || ""
                    background: Rectangle { radius: 6; color: "transparent"; border.color: "#DC2626" }
                    contentItem: RowLayout {
                        spacing: 8
                        Item { Layout.fillWidth: true }
                        GtIcon { name: "refresh"; color: "#DC2626"; size: 18 }
                        Text {
                            text: card.modelData.retryAllText || ""
                            color: "#DC2626"
                            font.pixelSize: 14
                            font.weight: Font.Medium
                        }
                        Item { Layout.fillWidth: true }
                    }
                    onClicked: root.listState.retryAllFailed(card.modelData.sfid)
                }

                Repeater {
                    model: card.modelData.expanded ? card.modelData.media : []
                    delegate: mediaRow
                }
            }
        }
    }

    Component {
        id: mediaRow
        RowLayout {
            id: rowItem
            objectName: "incidentMediaRow"
            required property var modelData
            Layout.fillWidth: true
            spacing: 10

            Rectangle {
                Layout.preferredWidth: 48
                Layout.preferredHeight: 48
                Layout.alignment: Qt.AlignTop
                radius: 8
                clip: true
                readonly property color tint: rowItem.modelData.typeColor
                color: Qt.rgba(tint.r, tint.g, tint.b, 0.14)
                MediaThumbnail {
                    id: thumbnail
                    anchors.fill: parent
                    path: rowItem.modelData.thumbnail
                    visible: ready
                }
                GtIcon {
                    anchors.centerIn: parent
                    visible: !thumbnail.ready
                    name: rowItem.modelData.typeIcon
                    color: rowItem.modelData.typeColor
                    size: 26
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 3
                Text {
                    objectName: "incidentMediaName"
                    Layout.fillWidth: true
                    text: rowItem.modelData.name
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: "#0F172A"
                    font.pixelSize: 14
                    font.weight: Font.Medium
                }
                RowLayout {
                    spacing: 8
                    RowLayout {
                        spacing: 4
                        GtIcon { name: rowItem.modelData.statusIcon; color: root.colourOf(rowItem.modelData.statusColor); size: 14 }
                        Text {
                            objectName: "incidentMediaStatus"
                            text: rowItem.modelData.statusText
                            color: root.colourOf(rowItem.modelData.statusColor)
                            font.pixelSize: 12
                            font.weight: Font.Medium
                        }
                    }
                    Text { visible: text.length > 0; text: rowItem.modelData.sizeText; color: "#64748B"; font.pixelSize: 12 }
                    Text { visible: text.length > 0; text: rowItem.modelData.attemptsText; color: "#64748B"; font.pixelSize: 12 }
                }
                ProgressBar {
                    visible: rowItem.modelData.showBytes
                    Layout.fillWidth: true
                    value: rowItem.modelData.bytesProgress || 0
                    Material.accent: root.primary
                }
                Text {
                    visible: rowItem.modelData.showBytes
                    text: rowItem.modelData.bytesText || ""
                    color: "#64748B"
                    font.pixelSize: 11
                }
                Rectangle {
                    readonly property bool orphaned: rowItem.modelData.status === "orphaned"
                    visible: rowItem.modelData.errorText.length > 0
                    Layout.fillWidth: true
                    implicitHeight: errorLabel.implicitHeight + 10
                    radius: 6
                    color: orphaned ? "#FFF3E0" : "#FEF2F2"
                    Text {
                        id: errorLabel
                        objectName: "incidentMediaError"
                        anchors.fill: parent
                        anchors.margins: 5
                        text: rowItem.modelData.errorText
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        color: parent.orphaned ? "#F57C00" : "#DC2626"
                        font.pixelSize: 11
                    }
                }
            }

            ActionIcon {
                objectName: "incidentMediaRetry"
                visible: rowItem.modelData.canRetry
                iconName: "refresh"; iconColor: "#2563EB"; tip: root.tr("gt_retry_upload")
                onActivated: root.listState.retryMedia(rowItem.modelData.mediaSfid)
            }
            ActionIcon {
                objectName: "incidentMediaCancel"
                visible: rowItem.modelData.canCancel
                iconName: "cancel"; iconColor: "#DC2626"; tip: root.tr("gt_cancel_upload")
                onActivated: root.confirm(rowItem.modelData.cancelDialog, rowItem.modelData.mediaSfid, false)
            }
            ActionIcon {
                objectName: "incidentMediaRemoveLocal"
                visible: rowItem.modelData.canRemoveLocal
                iconName: "delete"; iconColor: "#64748B"; tip: root.tr("gt_remove_local_file")
                onActivated: root.confirm("failed", rowItem.modelData.mediaSfid, true)
            }
        }
    }

    component ActionIcon: ToolButton {
        id: action
        property string iconName
        property color iconColor
        property string tip
        signal activated()
        Layout.alignment: Qt.AlignTop
        implicitWidth: 40
        implicitHeight: 40
        ToolTip.visible: hovered && tip.length > 0
        ToolTip.text: tip
        contentItem: Item {
            GtIcon { anchors.centerIn: parent; name: action.iconName; color: action.iconColor; size: 22 }
        }
        onClicked: activated()
    }

    // Asks before a cancel ("uploading" or "failed" wording) or a removal of the local file.
    function confirm(kind, mediaSfid, removeLocal) {
        dialog.kind = kind
        dialog.mediaSfid = mediaSfid
        dialog.removeLocal = removeLocal
        dialog.open()
    }

    Dialog {
        id: dialog
        objectName: "incidentMediaConfirm"
        property string kind: "failed"
        property string mediaSfid
        property bool removeLocal: false
        readonly property color tint: kind === "uploading" ? "#FF9800" : "#EF5350"
        parent: Overlay.overlay
        modal: true
        width: Math.min(parent ? parent.width - 48 : 400, 440)
        x: parent ? Math.round((parent.width - width) / 2) : 0
        y: parent ? Math.round((parent.height - height) / 2) : 0
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        padding: 24
        // Drawn plainly: the style's raised shadow needs a GPU renderer.
        background: Rectangle { radius: 8; color: "white"; border.color: "#E2E8F0" }
        contentItem: ColumnLayout {
            spacing: 16
            RowLayout {
                spacing: 12
                GtIcon { name: "warning"; color: dialog.tint; size: 28 }
                Label {
                    objectName: "incidentMediaConfirmTitle"
                    Layout.fillWidth: true
                    text: root.tr(dialog.kind === "uploading" ? "gt_confirm_cancel_uploading_title" : "gt_confirm_cancel_failed_title")
                    font.pixelSize: 18
                    font.weight: Font.DemiBold
                    wrapMode: Text.Wrap
                }
            }
            Label {
                Layout.fillWidth: true
                text: root.tr(dialog.kind === "uploading" ? "gt_confirm_cancel_uploading_message" : "gt_confirm_cancel_failed_message")
                wrapMode: Text.Wrap
                color: "#334155"
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: 8
                Button {
                    objectName: "incidentMediaConfirmCancel"
                    text: root.tr("gt_cancel")
                    flat: true
                    onClicked: dialog.reject()
                }
                Button {
                    id: removeButton
                    objectName: "incidentMediaConfirmRemove"
                    text: root.tr("gt_remove")
                    flat: true
                    leftPadding: 16
                    rightPadding: 16
                    background: Rectangle { implicitHeight: 40; radius: 4; color: removeButton.down ? Qt.darker(dialog.tint, 1.15) : dialog.tint }
                    contentItem: Text {
                        text: removeButton.text
                        color: "white"
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    onClicked: dialog.accept()
                }
            }
        }
        onAccepted: {
            if (removeLocal) root.listState.clearLocalFile(mediaSfid)
            else root.listState.cancelMedia(mediaSfid)
        }
    }
}
