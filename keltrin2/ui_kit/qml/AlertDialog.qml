import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Keltrin

// The application's alert dialog (CustomAlertDialog): an optional title and message, then the
// negative and the positive button side by side, each only when it has a text. Its texts are
// set once, when it is made for one request; nothing rewrites them while it is open.
Dialog {
    id: root

    property string message
    property string textPositive
    property string textNegative
    property bool dismissible: true

    // 0 positive, 1 negative, 2 closed from outside.
    signal chosen(int choice)

    property bool answered: false
    function choose(choice) {
        if (answered)
            return
        answered = true
        chosen(choice)
        close()
    }

    modal: true
    anchors.centerIn: Overlay.overlay
    width: Math.min(480, (parent ? parent.width : 480) - 48)
    closePolicy: dismissible ? (Popup.CloseOnEscape | Popup.CloseOnPressOutside) : Popup.NoAutoClose
    onClosed: choose(2)

    // The title and message may carry a server's or a document's words: plain text only.
    header: PlainLabel {
        objectName: "dialogTitle"
        visible: root.title.length > 0
        text: root.title
        font.pixelSize: 18
        font.bold: true
        wrapMode: Text.Wrap
        topPadding: 24
        leftPadding: 24
        rightPadding: 24
    }

    contentItem: PlainLabel {
        objectName: "dialogMessage"
        visible: root.message.length > 0
        text: root.message
        wrapMode: Text.Wrap
        font.pixelSize: 16
    }

    footer: DialogButtonBox {
        visible: root.textNegative.length > 0 || root.textPositive.length > 0
        Button {
            objectName: "negativeButton"
            visible: root.textNegative.length > 0
            text: KitRules.literalLabel(root.textNegative)
            flat: true
            Material.foreground: "black"
            onClicked: root.choose(1)
        }
        Button {
            objectName: "positiveButton"
            visible: root.textPositive.length > 0
            text: KitRules.literalLabel(root.textPositive)
            flat: true
            Material.foreground: "black"
            onClicked: root.choose(0)
        }
    }
}
