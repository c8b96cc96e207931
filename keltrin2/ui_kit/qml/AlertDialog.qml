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
    // Both stand in the content, where a title in the header would stand, rather than the title
    // in the header. The dialog's height follows the header's, and setting that height lays the
    // header out again, which has its label tell its height anew: a dialog whose width changed
    // after it was made (it finds its parent, the window's overlay, only once what made it
    // reaches the window) went round from its height back to its height. The content's labels
    // keep the heights of their texts, whatever height the dialog gives the content.
    header: null
    contentItem: Item {
        implicitWidth: Math.max(titleLabel.implicitWidth, messageLabel.implicitWidth)
        // The message counts while it is hidden, as the dialog's content always did.
        implicitHeight: (titleLabel.visible ? titleLabel.implicitHeight : 0) + messageLabel.implicitHeight

        PlainLabel {
            id: titleLabel
            objectName: "dialogTitle"
            width: parent.width
            visible: root.title.length > 0
            text: root.title
            font.pixelSize: 18
            font.bold: true
            wrapMode: Text.Wrap
            // 24 above the title, as in a header, and below it the header's spacing and the
            // content's own top padding.
            topPadding: 24 - root.topPadding
            bottomPadding: root.spacing + root.topPadding
        }

        PlainLabel {
            id: messageLabel
            objectName: "dialogMessage"
            y: titleLabel.visible ? titleLabel.height : 0
            width: parent.width
            visible: root.message.length > 0
            text: root.message
            wrapMode: Text.Wrap
            font.pixelSize: 16
        }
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
