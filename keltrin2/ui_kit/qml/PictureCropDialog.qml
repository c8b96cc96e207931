import QtQuick

// The crop dialog for one request of the forms' pictures: it goes once closed, by its own handler
// (see PictureFileDialog). Made only when a crop is asked for.
CropDialog {
    onClosed: destroy(300)
}
