import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Keltrin
import "qrc:/keltrin/ui_kit"

// The settings screen's value dialog: the title, one field (or the volume slider), "cancel" and
// "ok". A tap outside closes it without an answer; "ok" and the keyboard's done give the text as
// typed. The rules of each kind are InSettingsDialogState's.
Dialog {
    id: root

    signal answered(string text)
    signal dismissed()

    property string initialValue: ""
    property bool answeredOnce: false

    function show(kind, value, title) {
        rules.kind = kind
        rules.title = title || ""
        initialValue = value || ""
        field.text = initialValue
        answeredOnce = false
        rules.opened()
        if (!rules.hasTextField) volumeSlider.refresh()
        open()
    }
    function answer(text) {
        if (answeredOnce) return
        answeredOnce = true
        close()
        answered(text)
    }

    InSettingsDialogState { id: rules }

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(440, (parent ? parent.width : 440) - 32)
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    onOpened: if (rules.hasTextField) field.forceActiveFocus()
    onClosed: if (!answeredOnce) { answeredOnce = true; dismissed() }

    header: Label {
        objectName: "valueDialogTitle"
        padding: 20
        bottomPadding: 0
        text: Tr.t(rules.titleKey)
        font.bold: true
        font.pixelSize: 20
        wrapMode: Text.Wrap
    }

    contentItem: ColumnLayout {
        spacing: 12
        TextField {
            id: field
            objectName: "valueField"
            visible: rules.hasTextField
            Layout.fillWidth: true
            echoMode: rules.kind === 4 && rules.obscured ? TextInput.Password : TextInput.Normal
            passwordCharacter: "•"
            inputMethodHints: rules.numeric ? Qt.ImhDigitsOnly
                              : (rules.kind === 4 ? Qt.ImhSensitiveData | Qt.ImhNoPredictiveText : Qt.ImhNoPredictiveText)
            validator: RegularExpressionValidator { regularExpression: new RegExp("^" + rules.allowedPattern + "$") }
            rightPadding: rules.kind === 4 ? eye.width + 8 : 0
            onAccepted: root.answer(text)
            ToolButton {
                id: eye
                objectName: "obscureToggle"
                visible: rules.kind === 4
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                icon.source: Theme.iconUrl(rules.obscured ? "eye_off" : "eye", "#616161")
                icon.color: "transparent"
                onClicked: rules.toggleObscured()
            }
        }
        VolumeSlider {
            id: volumeSlider
            visible: !rules.hasTextField
            Layout.fillWidth: true
        }
    }

    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        Button {
            objectName: "valueCancel"
            visible: rules.cancelShown
            flat: true
            text: Tr.t("cancel")
            onClicked: root.close()
        }
        Button {
            objectName: "valueOk"
            flat: true
            text: Tr.t("ok")
            onClicked: root.answer(rules.hasTextField ? field.text : root.initialValue)
        }
        Item { implicitWidth: 8 }
    }
}
