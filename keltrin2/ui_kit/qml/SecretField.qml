import QtQuick
import QtQuick.Controls
import Keltrin

// A field for a password or PIN: each character shows as "•" until the eye button shows them.
// It always tells the input method that it takes sensitive data, so the keyboard-wedge listener
// never reads it as a badge, shown or hidden; its text is never logged.
TextField {
    id: field
    property bool obscured: true

    echoMode: obscured ? TextInput.Password : TextInput.Normal
    passwordCharacter: "•"
    inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
    // Room for the eye at the end of the line, whichever side that is.
    readonly property bool mirrored: LayoutMirroring.enabled
    rightPadding: mirrored ? 0 : eye.width + 8
    leftPadding: mirrored ? eye.width + 8 : 0

    ToolButton {
        id: eye
        objectName: "eyeButton"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        icon.source: Theme.iconUrl(field.obscured ? "eye" : "eye_off", "#616161")
        icon.color: "transparent"
        focusPolicy: Qt.NoFocus
        onClicked: field.obscured = !field.obscured
    }
}
