import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Keltrin

// The password question: the message, a masked field with its eye button, Cancel and OK. OK (or
// Enter) hands the entry to `submit`, which judges it; a refused entry leaves the dialog open.
// The field is emptied whenever the dialog closes.
Dialog {
    id: root

    property string message
    // Judges an entry: true when accepted.
    property var submit: function(entry) { return true }
    signal cancelled()
    signal accepted_()

    modal: true
    closePolicy: Popup.NoAutoClose
    anchors.centerIn: Overlay.overlay
    width: Math.min(480, (parent ? parent.width : 480) - 48)
    title: Tr.t("keltrin")

    function tryEntry() {
        if (root.submit(field.text)) {
            root.accepted_()
            root.close()
        }
    }

    onOpened: field.forceActiveFocus()
    onClosed: field.text = ""

    contentItem: ColumnLayout {
        spacing: 12
        PlainLabel {
            Layout.fillWidth: true
            visible: text.length > 0
            text: root.message
            wrapMode: Text.Wrap
        }
        SecretField {
            id: field
            objectName: "passwordField"
            Layout.fillWidth: true
            placeholderText: Tr.t("password")
            EnterKey.type: Qt.EnterKeyDone
            onAccepted: root.tryEntry()
        }
    }

    footer: DialogButtonBox {
        Button {
            objectName: "cancelButton"
            text: Tr.t("cancel")
            flat: true
            onClicked: {
                root.cancelled()
                root.close()
            }
        }
        Button {
            objectName: "okButton"
            text: Tr.t("ok")
            flat: true
            onClicked: root.tryEntry()
        }
    }
}
