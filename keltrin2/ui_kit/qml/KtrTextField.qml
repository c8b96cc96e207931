import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Keltrin

// The forms' one-line text field (CustomTextField): the hint as placeholder, a grey underline,
// words capitalised, and either a length limit (above 0) or a filter that keeps it on one line.
// `filter` narrows what may be typed further: "ipAddress" (letters, digits, "." and "-") or
// "digits". `keyboardAction` is what the keyboard's action key, and Enter, do: "next" moves on
// to the next text field (past check boxes, choices and buttons) and on the last one ends the
// input, "done" ends the input; "" leaves Enter to the screen.
//
// A badge reader typing into the field in a scanning mode keeps its Enter (the read's end): the
// reader's listener takes that key before the field sees it, so it never moves the focus on.
TextField {
    id: field
    property int lengthLimit: 0
    property string filter: ""
    property string keyboardAction: ""
    // A box around the field instead of the underline (the labelled rows).
    property bool outlined: false

    font.pixelSize: 18
    maximumLength: lengthLimit > 0 ? lengthLimit : 32767
    inputMethodHints: Qt.ImhNoPredictiveText
    Material.accent: "#9E9E9E"
    leftPadding: outlined ? 12 : 0
    rightPadding: outlined ? 12 : 0
    topPadding: 8
    bottomPadding: 8
    verticalAlignment: TextInput.AlignVCenter
    // What is typed starts where the screen's lines start, whatever its script.
    horizontalAlignment: TextInput.AlignLeft
    background: Rectangle {
        implicitHeight: 48
        color: "transparent"
        radius: field.outlined ? 4 : 0
        border.width: field.outlined ? (field.activeFocus ? 2 : 1) : 0
        border.color: field.activeFocus ? Material.accentColor : "#9E9E9E"
        Rectangle {
            visible: !field.outlined
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: field.activeFocus ? 2 : 1
            color: field.activeFocus ? field.Material.accentColor : "#9E9E9E"
        }
    }
    EnterKey.type: keyboardAction === "next" ? Qt.EnterKeyNext
                   : keyboardAction === "done" ? Qt.EnterKeyDone : Qt.EnterKeyDefault
    onAccepted: {
        if (keyboardAction === "next") {
            const next = KitRules.nextTextField(field)
            if (next) {
                next.forceActiveFocus(Qt.TabFocusReason)
                return
            }
        }
        if (keyboardAction === "next" || keyboardAction === "done") {
            focus = false
            Qt.inputMethod.hide()
        }
    }
    onTextChanged: {
        let kept = KitRules.limitText(text, lengthLimit)
        if (filter === "ipAddress")
            kept = KitRules.filterIpAddress(kept)
        else if (filter === "digits")
            kept = KitRules.filterDigits(kept)
        if (kept !== text)
            text = kept
    }
}
