import QtQuick
import QtQuick.Controls
import Keltrin

// The window's side of the forms' pictures (ImageCapture): a capture opens the toolkit's file
// dialog, a pick of several files the kit's file picker, a crop the kit's crop dialog;
// each dialog is made for one request, answers it once and goes. The root window holds one; the
// pictures count as shown while it lives. The dialogs' components are loaded on the first
// request, not with the window.
Item {
    id: root
    anchors.fill: parent

    Component.onCompleted: ImageCapture.showIn(root)

    function makeDialog(file, properties) {
        return Qt.createComponent(file).createObject(root, properties)
    }

    Connections {
        target: ImageCapture
        function onCaptureRequested(id, folder) {
            const dialog = root.makeDialog("PictureFileDialog.qml", {
                objectName: "captureDialog" + id, title: Tr.t("choose_picture"),
                nameFilters: [Tr.t("pictures") + " (*.jpg *.jpeg *.png *.bmp *.webp)"], currentFolder: folder })
            dialog.accepted.connect(() => ImageCapture.answerCapture(id, dialog.selectedFile))
            dialog.rejected.connect(() => ImageCapture.answerCapture(id, ""))
            dialog.open()
        }
        function onPickRequested(id, title, nameFilters, folder) {
            const dialog = root.makeDialog("FilePickerDialog.qml", {
                objectName: "pickDialog" + id, title: title, nameFilters: nameFilters, currentFolder: folder })
            dialog.accepted.connect(() => ImageCapture.answerPick(id, dialog.selectedFiles))
            dialog.rejected.connect(() => ImageCapture.answerPick(id, []))
            dialog.open()
        }
        function onCropRequested(id, file, title, size, presets) {
            const dialog = root.makeDialog("PictureCropDialog.qml", {
                objectName: "cropDialog" + id, title: title, source: file, pictureSize: size, presets: presets })
            dialog.cropped.connect(fraction => ImageCapture.answerCrop(id, fraction))
            dialog.cancelled.connect(() => ImageCapture.cancelCrop(id))
            dialog.open()
        }
    }
}
