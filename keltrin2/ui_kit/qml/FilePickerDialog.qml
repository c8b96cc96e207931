import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Qt.labs.folderlistmodel
import Keltrin

// The kit's dialog for picking several files at once, for one request of the forms' media: a
// folder's files, each with its check box, under the chosen filter; a folder opens with a tap,
// the arrow goes up one. The toolkit's own file dialog takes one file only. "open" answers with
// the ticked files in the order listed, anything else with none; it goes once answered.
Dialog {
    id: root

    // "Label (*.a *.b)", as the toolkit's dialogs take them; the first is chosen at start.
    property var nameFilters: []
    property url currentFolder
    // The ticked files' URLs, in the order listed; filled when "open" is pressed.
    property var selectedFiles: []
    // The filter in force, by its place in nameFilters. Its own value from the start rather than
    // the filter box's, which takes its first entry only as the box completes: a folder model
    // that starts listing before then shows every file, and a filter given while it lists may
    // not be heard at all.
    property int filterIndex: 0

    // The ticked files of the folder shown, by URL: a new object at each change, so that the
    // bindings on it follow.
    property var ticked: ({})
    readonly property int tickedCount: Object.keys(ticked).length
    property bool answered: false

    function globsOf(filter) {
        const inBrackets = /\(([^)]*)\)\s*$/.exec(filter || "")
        const globs = inBrackets ? inBrackets[1].trim().split(/\s+/) : []
        return globs.length > 0 && globs[0].length > 0 ? globs : ["*"]
    }
    function toggle(url) {
        const next = Object.assign({}, ticked)
        if (next[url]) delete next[url]
        else next[url] = true
        ticked = next
    }
    function openFolder(url) {
        ticked = ({})
        currentFolder = url
    }
    function answer(open) {
        if (answered) return
        answered = true
        if (open) {
            const files = []
            for (let i = 0; i < folder.count; ++i) {
                const url = folder.get(i, "fileUrl")
                if (!folder.get(i, "fileIsDir") && ticked[url.toString()]) files.push(url)
            }
            selectedFiles = files
            accepted()
        } else {
            rejected()
        }
        close()
    }

    modal: true
    anchors.centerIn: Overlay.overlay
    width: parent ? Math.min(parent.width - 32, 720) : 600
    height: parent ? Math.min(parent.height - 32, 760) : 600
    closePolicy: Popup.CloseOnEscape
    topPadding: 4
    onClosed: {
        answer(false)
        destroy(300)
    }

    FolderListModel {
        id: folder
        folder: root.currentFolder
        nameFilters: root.globsOf(root.nameFilters[root.filterIndex])
        caseSensitive: false
        showDirsFirst: true
        showDotAndDotDot: false
        sortCaseSensitive: false
    }

    header: ColumnLayout {
        spacing: 4
        PlainLabel {
            objectName: "filePickerTitle"
            Layout.fillWidth: true
            text: root.title
            font.pixelSize: 18
            font.bold: true
            elide: Text.ElideRight
            topPadding: 20
            leftPadding: 24
            rightPadding: 24
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 24
            spacing: 4
            ToolButton {
                objectName: "filePickerUp"
                enabled: folder.parentFolder.toString().length > 0
                icon.source: Theme.iconUrl("arrow_up", enabled ? "#424242" : "#BDBDBD")
                icon.color: "transparent"
                onClicked: root.openFolder(folder.parentFolder)
            }
            PlainLabel {
                objectName: "filePickerFolder"
                Layout.fillWidth: true
                text: decodeURIComponent(root.currentFolder.toString().replace(/^file:\/\//, ""))
                color: "#616161"
                font.pixelSize: 14
                elide: Text.ElideMiddle
            }
        }
    }

    contentItem: Item {
        ListView {
            id: list
            objectName: "filePickerList"
            anchors.fill: parent
            clip: true
            model: folder
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            delegate: ItemDelegate {
                id: row
                required property string fileName
                required property url fileUrl
                required property bool fileIsDir
                objectName: "filePickerEntry_" + fileName
                width: ListView.view.width
                readonly property bool ticked: !fileIsDir && root.ticked[fileUrl.toString()] === true
                onClicked: fileIsDir ? root.openFolder(fileUrl) : root.toggle(fileUrl.toString())
                contentItem: RowLayout {
                    spacing: 12
                    CheckBox {
                        objectName: "filePickerTick"
                        visible: !row.fileIsDir
                        checked: row.ticked
                        padding: 0
                        onClicked: root.toggle(row.fileUrl.toString())
                    }
                    SvgIcon {
                        visible: row.fileIsDir
                        name: "folder"
                        color: "#616161"
                        Layout.leftMargin: 6
                        Layout.rightMargin: 6
                    }
                    PlainLabel {
                        Layout.fillWidth: true
                        text: row.fileName
                        font.pixelSize: 16
                        elide: Text.ElideMiddle
                        // Beside its box or icon whatever the name's script, as the row mirrors.
                        horizontalAlignment: Text.AlignLeft
                    }
                }
            }
        }
        Label {
            objectName: "filePickerEmpty"
            anchors.centerIn: parent
            visible: folder.status === FolderListModel.Ready && folder.count === 0
            text: Tr.t("file_picker_empty")
            color: "#757575"
            font.pixelSize: 16
        }
    }

    footer: RowLayout {
        spacing: 8
        ComboBox {
            id: filterBox
            objectName: "filePickerFilter"
            Layout.leftMargin: 16
            Layout.fillWidth: true
            visible: root.nameFilters.length > 1
            model: root.nameFilters
            currentIndex: root.filterIndex
            // The filter's name; its patterns show in the list.
            displayText: currentText.replace(/\s*\([^)]*\)\s*$/, "")
            flat: true
            onActivated: index => {
                root.ticked = ({})
                root.filterIndex = index
            }
        }
        Item { Layout.fillWidth: true }
        Button {
            objectName: "filePickerCancel"
            text: Tr.t("cancel")
            flat: true
            Material.foreground: "black"
            onClicked: root.answer(false)
        }
        Button {
            objectName: "filePickerOpen"
            text: Tr.t("file_picker_open")
            flat: true
            enabled: root.tickedCount > 0
            Material.foreground: "black"
            Layout.rightMargin: 8
            onClicked: root.answer(true)
        }
    }
}
