import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Dialogs
import QtQuick.Layouts
import Keltrin
import "qrc:/keltrin/base"
import "qrc:/keltrin/ui_kit"

// The reader's settings: the rows of the section chosen on the bar at the bottom (connection,
// reader, general; the board's settings in place of the connection in the standalone board mode,
// where the bar is hidden). Every row and every decision comes from SettingsPageState; the page
// draws them and answers the state's questions (value dialog, file choice, file and folder).
PageFrame {
    id: page
    objectName: "settingsPage"

    pageState: SettingsPageState { id: settings }
    title: Tr.t("settings")
    titleSize: width * 0.048
    showBackArrow: true
    onBackPressed: function () { settings.onBackPressed() }
    drawerEnableOpenDragGesture: false

    footer: TabBar {
        id: sectionBar
        objectName: "sectionBar"
        visible: settings.sectionBarShown
        height: visible ? implicitHeight : 0
        currentIndex: settings.section
        Material.accent: "black"
        Repeater {
            model: [{ icon: "wifi", key: "connection" }, { icon: "reader", key: "reader" },
                    { icon: "settings", key: "general" }]
            TabButton {
                id: sectionButton
                objectName: "section_" + modelData.key
                display: AbstractButton.TextUnderIcon
                // A plain press tint rather than Material's ripple (see SettingsRow).
                background: Rectangle {
                    implicitHeight: sectionButton.Material.touchTarget
                    color: sectionButton.down ? sectionButton.Material.rippleColor : "transparent"
                }
                icon.source: Theme.iconUrl(modelData.icon, checked ? "black" : "#757575")
                icon.color: "transparent"
                text: Tr.t(modelData.key)
                onClicked: settings.section = index
            }
        }
    }

    // One scroll view over the warning line, the section title and the rows; a change of the
    // rows keeps the place the operator scrolled to.
    Flickable {
        id: list
        objectName: "settingsList"
        anchors.fill: parent
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        contentWidth: width
        contentHeight: body.implicitHeight
        ScrollBar.vertical: ScrollBar {
            policy: ScrollBar.AlwaysOn
            width: 8
        }
        Column {
            id: body
            width: list.width
            RootedDeviceWarning { width: parent.width }
            Label {
                objectName: "sectionTitle"
                width: parent.width
                padding: 16
                text: settings.sectionTitle
                font.bold: true
                font.pixelSize: 20
            }
            Repeater {
                model: settings.rows
                delegate: Loader {
                    width: body.width
                    property var row: modelData
                    sourceComponent: row.kind === "check" ? checkRow
                                   : row.kind === "info" ? infoLine
                                   : row.kind === "divider" ? dividerLine : valueRow
                }
            }
        }
    }

    Component {
        id: valueRow
        SettingsRow {
            objectName: "row_" + row.id
            title: row.title
            subtitle: row.subtitle || ""
            subtitleItem: row.subtitleKind === "door" ? doorSubtitle : row.subtitleKind === "zone" ? zoneSubtitle : null
            onClicked: settings.tapRow(row.id)
        }
    }
    Component {
        id: doorSubtitle
        DoorLine { withPrefix: false; alignment: Text.AlignLeft; color: "#757575"; textFont: Qt.font({ pixelSize: 14 }) }
    }
    Component {
        id: zoneSubtitle
        ZoneLine {
            withPrefix: false
            horizontalAlignment: Text.AlignLeft
            font.pixelSize: 14
            color: "#757575"
            padding: 0
        }
    }
    Component {
        id: checkRow
        ItemDelegate {
            id: checkDelegate
            objectName: "row_" + row.id
            width: parent ? parent.width : 0
            // A plain press tint rather than Material's ripple (see SettingsRow).
            background: Rectangle {
                implicitHeight: checkDelegate.Material.delegateHeight
                color: checkDelegate.down ? checkDelegate.Material.rippleColor : "transparent"
            }
            contentItem: RowLayout {
                PlainLabel {
                    text: row.title
                    font.pixelSize: 16
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignLeft
                    elide: Text.ElideRight
                }
                CheckBox {
                    objectName: "check_" + row.id
                    checked: row.checked
                    // The box shows the state's value and never ticks itself: a press asks the
                    // state for the other value, which may ask a password or a confirmation
                    // first; a refusal leaves the box as it is stored.
                    nextCheckState: function () { return checkState }
                    onClicked: settings.setChecked(row.id, !checked)
                }
            }
        }
    }
    Component {
        id: infoLine
        Item {
            objectName: "row_" + row.id
            width: parent ? parent.width : 0
            implicitHeight: lines.implicitHeight + 8
            GridLayout {
                id: lines
                x: 16
                y: 4
                width: parent.width - 32
                columns: row.stacked ? 1 : 2
                // A label's own trailing blank stands on the far side of a Latin label (IPv4) in a
                // right-to-left layout: the gap is the layout's.
                columnSpacing: 6
                rowSpacing: 2
                PlainLabel { text: row.label; font.pixelSize: 16; font.bold: true; horizontalAlignment: Text.AlignLeft }
                // Beside its label whichever way the page reads: a set alignment is mirrored in a
                // right-to-left layout, the text's own (a Latin value's left) is not.
                PlainLabel {
                    objectName: "infoValue_" + row.id
                    text: row.value
                    font.pixelSize: row.stacked ? 14 : 16
                    color: row.stacked ? "#757575" : "black"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignLeft
                    wrapMode: Text.WrapAnywhere
                }
            }
        }
    }
    Component {
        id: dividerLine
        Rectangle { width: parent ? parent.width : 0; height: 1; color: "#BDBDBD" }
    }

    // --- The state's questions ---------------------------------------------------------------------

    InSettingsDialog {
        id: valueDialog
        objectName: "inSettingsDialog"
        onAnswered: function (text) { settings.answerRequest(text) }
        onDismissed: settings.cancelRequest()
    }

    Dialog {
        id: choiceDialog
        objectName: "logChoiceDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        width: Math.min(480, page.width - 32)
        title: settings.request.title || ""
        property bool chosen: false
        onOpened: chosen = false
        onClosed: if (!chosen) settings.cancelRequest()
        contentItem: ListView {
            implicitHeight: Math.min(contentHeight, page.height * 0.6)
            clip: true
            model: settings.request.type === "choice" ? settings.request.choices : []
            delegate: ItemDelegate {
                width: ListView.view.width
                text: KitRules.literalLabel(modelData.text)
                onClicked: {
                    choiceDialog.chosen = true
                    choiceDialog.close()
                    settings.answerRequest(modelData.path)
                }
            }
        }
    }

    FileDialog {
        id: fileDialog
        title: settings.request.title || ""
        property bool pending: false
        onAccepted: { pending = false; settings.answerRequest(selectedFile) }
        onRejected: { pending = false; settings.cancelRequest() }
    }
    FolderDialog {
        id: folderDialog
        title: settings.request.title || ""
        onAccepted: settings.answerRequest(selectedFolder)
        onRejected: settings.cancelRequest()
    }

    Connections {
        target: settings
        function onRequestChanged() {
            const request = settings.request
            if (request.type === "value") {
                valueDialog.show(request.kind, request.value, request.title)
            } else if (request.type === "choice") {
                choiceDialog.open()
            } else if (request.type === "file") {
                fileDialog.open()
            } else if (request.type === "folder") {
                folderDialog.currentFolder = request.startFolder
                folderDialog.open()
            }
        }
    }

    LoaderDialog {
        objectName: "savingSpinner"
        parent: Overlay.overlay
        text: Tr.t("please_wait")
        visible: settings.saving
    }
}
