import QtQuick
import QtQuick.Controls
import Keltrin

// Asks the operator whether to trust the certificate a server presents. Only a view: the texts
// are worded in the operator's language from CertPinningHelper's facts (LocaleHelper) and the
// answer goes back through accepted or rejected. The operator has to choose: tapping outside or pressing Escape does not close it.
Dialog {
    id: dialog

    // title comes from Dialog.
    property string body
    property string cancelLabel
    property string acceptLabel

    modal: true
    closePolicy: Popup.NoAutoClose
    anchors.centerIn: Overlay.overlay
    width: Math.min(520, (parent ? parent.width : 520) - 32)

    contentItem: ScrollView {
        objectName: "bodyScroll"
        clip: true
        implicitHeight: Math.min(bodyLabel.implicitHeight, 360)

        Label {
            id: bodyLabel
            objectName: "bodyLabel"
            width: dialog.availableWidth
            text: dialog.body
            // The issuer and subject come from the server: never read them as markup.
            textFormat: Text.PlainText
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        }
    }

    footer: DialogButtonBox {
        Button {
            objectName: "cancelButton"
            text: KitRules.literalLabel(dialog.cancelLabel)
            flat: true
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
        Button {
            objectName: "acceptButton"
            text: KitRules.literalLabel(dialog.acceptLabel)
            highlighted: true
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
        }
    }
}
