import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Keltrin

// The modal synchronisation progress dialog: a view over a SyncProgressDialogState (or anything
// with its properties and calls). It shows the title, the run's heading, its figure and up to
// three detail lines, and one Cancel button that is always enabled. The state runs the
// synchronisation and decides when the dialog closes; a tap beside it closes nothing.
Dialog {
    id: root

    // title, cancelLabel, heading, figure, details; start(), cancel(), viewClosed();
    // closeRequested().
    property QtObject dialogState

    readonly property string titleText: dialogState && dialogState.title.length > 0
        ? dialogState.title : Tr.t("downloading_from_server")
    readonly property string cancelText: dialogState && dialogState.cancelLabel.length > 0
        ? dialogState.cancelLabel : Tr.t("cancel")
    readonly property string heading: dialogState ? dialogState.heading : ""
    readonly property string figure: dialogState ? dialogState.figure : ""
    readonly property string details: dialogState ? dialogState.details : ""

    modal: true
    closePolicy: Popup.NoAutoClose
    anchors.centerIn: Overlay.overlay
    width: Math.min(460, (parent ? parent.width : 460) - 48)

    onOpened: if (dialogState) dialogState.start()
    // However it closed, the state hears of it; once it asked for the close itself, it ignores it.
    onClosed: if (dialogState) dialogState.viewClosed()
    Component.onDestruction: if (dialogState) dialogState.viewClosed()

    Connections {
        target: root.dialogState
        function onCloseRequested() { root.close() }
    }

    // The texts come from the caller and from the run (a server's words among them): plain text.
    header: PlainLabel {
        objectName: "syncTitle"
        text: root.titleText
        font.pixelSize: 20
        font.bold: true
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: 16
        maximumLineCount: 1
        elide: Text.ElideRight
        topPadding: 24
        leftPadding: 24
        rightPadding: 24
    }

    contentItem: ColumnLayout {
        spacing: 12

        PlainLabel {
            objectName: "syncHeading"
            Layout.fillWidth: true
            text: root.heading
            font.pixelSize: 17
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: 12
            maximumLineCount: 1
            elide: Text.ElideRight
        }
        ProgressBar {
            objectName: "syncProgressBar"
            Layout.fillWidth: true
            indeterminate: true
        }
        PlainLabel {
            objectName: "syncFigure"
            Layout.fillWidth: true
            visible: text.length > 0
            text: root.figure
            font.pixelSize: 15
            maximumLineCount: 1
            elide: Text.ElideRight
        }
        PlainLabel {
            objectName: "syncDetails"
            Layout.fillWidth: true
            visible: text.length > 0
            text: root.details
            font.pixelSize: 14
            color: "#616161"
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight
        }
    }

    footer: DialogButtonBox {
        // The button goes to the start side of a right-to-left language wherever the dialog opens,
        // in the window's overlay (which the root mirrors) or outside it.
        LayoutMirroring.enabled: Tr.rightToLeft
        LayoutMirroring.childrenInherit: true
        Button {
            objectName: "syncCancelButton"
            text: KitRules.literalLabel(root.cancelText)
            flat: true
            Material.foreground: "black"
            onClicked: if (root.dialogState) root.dialogState.cancel()
        }
    }
}
