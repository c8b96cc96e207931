import QtQuick
import QtQuick.Controls
import Keltrin

// The window's side of UiServices: every request of the state classes becomes a dialog of its
// own (made with a copy of its content, destroyed when answered), the toast or the snack bar.
// The root window holds one, with the QmlUiServices instance it serves; the services count as
// shown while it lives.
Item {
    id: root
    property QmlUiServices services: null
    anchors.fill: parent

    onServicesChanged: if (services) services.showIn(root)
    Component.onCompleted: if (services) services.showIn(root)

    readonly property alias toast: toastHost
    readonly property alias snackBar: snackBarHost

    ToastHost { id: toastHost; objectName: "toastHost" }
    SnackBarHost {
        id: snackBarHost
        objectName: "snackBarHost"
        onActionTriggered: id => root.services.triggerSnackBarAction(id)
    }

    // Each dialog goes once closed. Its own handler does it: a handler of the host's would run
    // while the window is being torn down, on a dialog already half gone.
    Component { id: alertComponent; AlertDialog { onChosen: destroy(300) } }
    Component { id: passwordComponent; PasswordDialog { onClosed: destroy(300) } }
    Component { id: textComponent; TextEntryDialog { onClosed: destroy(300) } }

    Connections {
        target: root.services
        function onDialogRequested(id, title, message, textPositive, textNegative, dismissible) {
            const dialog = alertComponent.createObject(root, {
                objectName: "alertDialog" + id, title: title, message: message,
                textPositive: textPositive, textNegative: textNegative, dismissible: dismissible })
            dialog.chosen.connect(choice => root.services.answerDialog(id, choice))
            dialog.open()
        }
        function onPasswordRequested(id, title, message) {
            const dialog = passwordComponent.createObject(root, {
                objectName: "passwordDialog" + id, message: message,
                submit: entry => root.services.submitPassword(id, entry) })
            if (title.length > 0)
                dialog.title = title
            dialog.cancelled.connect(() => root.services.cancelPassword(id))
            dialog.open()
        }
        function onTextRequested(id, title, label, initialText, maxLength, digits) {
            const dialog = textComponent.createObject(root, {
                objectName: "textDialog" + id, title: title, label: label, text: initialText,
                maxLength: maxLength, digits: digits, submit: entry => root.services.submitText(id, entry) })
            dialog.cancelled.connect(() => root.services.cancelText(id))
            dialog.open()
        }
        function onToastRequested(text) { toastHost.show(text) }
        function onLongToastRequested(text) { toastHost.showLong(text) }
        function onSnackBarRequested(id, text, backgroundColor, actionLabel, actionColor, durationMs) {
            snackBarHost.show(text, backgroundColor, actionLabel, actionColor, id, durationMs)
        }
        function onSnackBarCloseRequested(id) { snackBarHost.dismiss(id) }
    }
}
