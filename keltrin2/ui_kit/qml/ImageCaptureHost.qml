import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import Keltrin

// The window's side of the forms' pictures (ImageCapture): a capture opens the toolkit's file
// dialog, a pick of several files the same dialog for several, a crop the kit's crop dialog;
// each dialog is made for one request, answers it once and goes. The root window holds one; the
// pictures count as shown while it lives.
Item {
    id: root
    anchors.fill: parent

    Component.onCompleted: ImageCapture.showIn(root)

    // Each dialog goes once closed. Its own handler does it: a handler of the host's would run
    // while the window is being torn down, on a dialog already half gone.
    Component {
        id: fileDialogComponent
        FileDialog {
            fileMode: FileDialog.OpenFile
            title: Tr.t("choose_picture")
            nameFilters: [Tr.t("pictures") + " (*.jpg *.jpeg *.png *.bmp *.webp)"]
            onAccepted: destroy(300)
            onRejected: destroy(300)
        }
    }
    Component {
        id: pickDialogComponent
        FileDialog {
            fileMode: FileDialog.OpenFiles
            onAccepted: destroy(300)
            onRejected: destroy(300)
        }
    }
    Component { id: cropComponent; CropDialog { onClosed: destroy(300) } }

    Connections {
        target: ImageCapture
        function onCaptureRequested(id) {
            const dialog = fileDialogComponent.createObject(root, { objectName: "captureDialog" + id })
            dialog.accepted.connect(() => ImageCapture.answerCapture(id, dialog.selectedFile))
            dialog.rejected.connect(() => ImageCapture.answerCapture(id, ""))
            dialog.open()
        }
        function onPickRequested(id, title, nameFilters) {
            const dialog = pickDialogComponent.createObject(root, {
                objectName: "pickDialog" + id, title: title, nameFilters: nameFilters })
            dialog.accepted.connect(() => ImageCapture.answerPick(id, dialog.selectedFiles))
            dialog.rejected.connect(() => ImageCapture.answerPick(id, []))
            dialog.open()
        }
        function onCropRequested(id, file, title, size, presets) {
            const dialog = cropComponent.createObject(root, {
                objectName: "cropDialog" + id, title: title, source: file, pictureSize: size, presets: presets })
            dialog.cropped.connect(fraction => ImageCapture.answerCrop(id, fraction))
            dialog.cancelled.connect(() => ImageCapture.cancelCrop(id))
            dialog.open()
        }
    }
}
