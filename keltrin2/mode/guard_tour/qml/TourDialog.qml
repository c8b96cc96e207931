import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Keltrin
import "qrc:/keltrin/ui_kit"

// The finish or quit dialog of the active tour, in its colour: the count of scanned checkpoints
// (and the elapsed time on finish), a note field, Cancel and the action. The state decides
// whether it shows and refuses a blank reason to quit. Its elements are named after the dialog
// ("finishDialogAction", "quitDialogNote", ...), so that each dialog's can be told apart.
Dialog {
    id: dialog
    property color accent
    property color boxColor
    property color boxBorder
    property string iconName
    property string heading
    property string countText
    property string elapsed
    property string label
    property string hint
    property string errorText
    property string actionText
    property string cancelText
    signal action(string note)
    signal cancelled()

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 40 : 420, 460)
    modal: true
    closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape
    onOpened: note.text = ""
    onClosed: dialog.cancelled()

    contentItem: Flickable {
        implicitHeight: Math.min(column.implicitHeight, dialog.parent ? dialog.parent.height * 0.8 : 600)
        contentHeight: column.implicitHeight
        clip: true
        ColumnLayout {
            id: column
            width: parent.width
            spacing: 14
            RowLayout {
                spacing: 12
                Rectangle {
                    implicitWidth: 40; implicitHeight: 40; radius: 20
                    color: dialog.accent
                    SvgIcon { anchors.centerIn: parent; name: dialog.iconName; color: "white"; size: 22 }
                }
                Label {
                    Layout.fillWidth: true
                    text: dialog.heading
                    color: dialog.accent
                    font.bold: true
                    font.pixelSize: 20
                    wrapMode: Text.Wrap
                }
            }
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 48
                radius: 10
                color: dialog.boxColor
                border.color: dialog.boxBorder
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 12
                    anchors.rightMargin: 12
                    SvgIcon { name: dialog.elapsed.length > 0 ? "check" : "warning"; color: dialog.accent; size: 20 }
                    Label { objectName: dialog.objectName + "Count"; Layout.fillWidth: true; text: dialog.countText; color: dialog.accent }
                    Label { objectName: dialog.objectName + "Elapsed"; visible: dialog.elapsed.length > 0; text: dialog.elapsed; color: dialog.accent; font.bold: true }
                }
            }
            Label { Layout.fillWidth: true; text: dialog.label; wrapMode: Text.Wrap; font.pixelSize: 14 }
            // Three lines high; a longer note scrolls inside. Its frame takes the dialog's colour
            // while the guard writes and while the note is refused, grey otherwise.
            ScrollView {
                id: noteBox
                objectName: dialog.objectName + "NoteBox"
                readonly property bool marked: dialog.errorText.length > 0 || note.activeFocus
                Layout.fillWidth: true
                Layout.preferredHeight: Math.ceil(noteMetrics.lineSpacing * 3) + note.topPadding + note.bottomPadding
                background: Rectangle {
                    radius: 8
                    color: "white"
                    border.width: note.activeFocus ? 2 : 1
                    border.color: noteBox.marked ? dialog.accent : "#BDBDBD"
                }
                TextArea {
                    id: note
                    objectName: dialog.objectName + "Note"
                    topPadding: 12
                    bottomPadding: 12
                    leftPadding: 12
                    rightPadding: 12
                    placeholderText: dialog.hint
                    wrapMode: TextEdit.Wrap
                    // Starts where the screen's lines start, whatever the script typed.
                    horizontalAlignment: TextEdit.AlignLeft
                    background: null
                    Material.accent: dialog.accent
                }
            }
            FontMetrics { id: noteMetrics; font: note.font }
            Label {
                objectName: dialog.objectName + "Error"
                visible: dialog.errorText.length > 0
                text: dialog.errorText
                color: "#DC2626"
                font.pixelSize: 13
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 12
                OutlinedButton {
                    objectName: dialog.objectName + "Cancel"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    text: dialog.cancelText
                    onClicked: dialog.cancelled()
                }
                Button {
                    objectName: dialog.objectName + "Action"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Material.background: dialog.accent
                    Material.foreground: "white"
                    text: dialog.actionText
                    onClicked: dialog.action(note.text)
                }
            }
        }
    }
}
