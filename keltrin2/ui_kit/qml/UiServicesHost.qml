import QtQuick
import QtQuick.Controls
import Keltrin

// The window's side of UiServices: every request of the state classes becomes a dialog of its
// own (made with a copy of its content, destroyed when answered), the toast or the snack bar.
// The root window holds one, with the QmlUiServices instance it serves.
Item {
    id: root
    property QmlUiServices services: null
    anchors.fill: parent

    readonly property alias toast: toastHost
    readonly property alias snackBar: snackBarHost

    ToastHost { id: toastHost; objectName: "toastHost" }
    SnackBarHost {
        id: snackBarHost
        objectName: "snackBarHost"
        onActionTriggered: id => root.services.triggerSnackBarAction(id)
    }

    Component { id: alertComponent; AlertDialog {} }
    Component { id: passwordComponent; PasswordDialog {} }

    Connections {
        target: root.services
        function onDialogRequested(id, title, message, textPositive, textNegative, dismissible) {
            const dialog = alertComponent.createObject(root, {
                objectName: "alertDialog" + id, title: title, message: message,
                textPositive: textPositive, textNegative: textNegative, dismissible: dismissible })
            dialog.chosen.connect(choice => {
                root.services.answerDialog(id, choice)
                dialog.destroy(300)
            })
            dialog.open()
        }
        function onPasswordRequested(id, title, message) {
            const dialog = passwordComponent.createObject(root, {
                objectName: "passwordDialog" + id, message: message,
                submit: entry => root.services.submitPassword(id, entry) })
            if (title.length > 0)
                dialog.title = title
            dialog.cancelled.connect(() => root.services.cancelPassword(id))
            dialog.closed.connect(() => dialog.destroy(300))
            dialog.open()
        }
        function onToastRequested(text) { toastHost.show(text) }
        function onSnackBarRequested(id, text, backgroundColor, actionLabel, actionColor) {
            snackBarHost.show(text, backgroundColor, actionLabel, actionColor, id)
        }
        function onSnackBarCloseRequested(id) { snackBarHost.dismiss(id) }
    }
}
