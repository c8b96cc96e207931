import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Keltrin

// A question answered with a short text: the title, the label over one field, Cancel and OK. OK
// (or Enter) hands the entry to `submit`, which judges it; a refused entry leaves the dialog
// open with the entry as it was. A tap outside does not close it.
Dialog {
    id: root

    property string label
    property alias text: field.text
    property int maxLength: 0
    property bool digits: false
    // Judges an entry: true when accepted.
    property var submit: function(entry) { return true }
    signal cancelled()

    modal: true
    closePolicy: Popup.NoAutoClose
    anchors.centerIn: Overlay.overlay
    width: Math.min(480, (parent ? parent.width : 480) - 48)

    function tryEntry() {
        if (root.submit(field.text))
            root.close()
    }

    onOpened: {
        field.forceActiveFocus()
        field.selectAll()
    }

    header: PlainLabel {
        objectName: "textDialogTitle"
        visible: root.title.length > 0
        text: root.title
        font.pixelSize: 18
        font.bold: true
        wrapMode: Text.Wrap
        topPadding: 24
        leftPadding: 24
        rightPadding: 24
    }

    contentItem: ColumnLayout {
        spacing: 8
        PlainLabel {
            objectName: "textDialogLabel"
            Layout.fillWidth: true
            visible: text.length > 0
            text: root.label
            wrapMode: Text.Wrap
            font.pixelSize: 16
        }
        KtrTextField {
            id: field
            objectName: "textDialogField"
            Layout.fillWidth: true
            lengthLimit: root.maxLength
            filter: root.digits ? "digits" : ""
            inputMethodHints: root.digits ? Qt.ImhDigitsOnly : Qt.ImhNoPredictiveText
            EnterKey.type: Qt.EnterKeyDone
            onAccepted: root.tryEntry()
        }
    }

    footer: DialogButtonBox {
        Button {
            objectName: "textDialogCancel"
            text: Tr.t("cancel")
            flat: true
            Material.foreground: "black"
            onClicked: {
                root.cancelled()
                root.close()
            }
        }
        Button {
            objectName: "textDialogOk"
            text: Tr.t("ok")
            flat: true
            Material.foreground: "black"
            onClicked: root.tryEntry()
        }
    }
}
