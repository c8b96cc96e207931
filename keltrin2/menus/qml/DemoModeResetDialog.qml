import QtQuick
import QtQuick.Controls
import Keltrin
import "qrc:/keltrin/ui_kit"

// The question before the demo data is reset: "cancel" or "ok"; a tap outside does not close it.
AlertDialog {
    id: root
    objectName: "demoModeResetDialog"
    signal confirmed()

    textNegative: Tr.t("cancel")
    textPositive: Tr.t("ok")
    dismissible: false
    // A plain white card: it reads the same on renderers without the style's shadows.
    background: Rectangle {
        color: "white"
        radius: 4
        border.color: "#E0E0E0"
    }
    onChosen: choice => { if (choice === 0) root.confirmed() }
}
