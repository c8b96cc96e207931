import QtQuick
import QtQuick.Dialogs

// The toolkit's file dialog for one request of the forms' pictures: one file (a pick of several
// is FilePickerDialog's). Its own handler makes it go once answered; a handler of the host's
// would run while the window is being torn down, on a dialog already half gone. A file of its
// own, made only when a picture is asked for: the window's start does not load the toolkit's
// dialogs.
FileDialog {
    fileMode: FileDialog.OpenFile
    onAccepted: destroy(300)
    onRejected: destroy(300)
}
