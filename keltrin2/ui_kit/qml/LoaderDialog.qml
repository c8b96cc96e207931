import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Keltrin

// The modal "Connecting..." loader: a spinner and one line of text, closed by its owner only,
// never by a tap beside it.
Dialog {
    id: root

    property string text: Tr.t("connecting")

    modal: true
    closePolicy: Popup.NoAutoClose
    anchors.centerIn: Overlay.overlay
    width: Math.min(implicitWidth, (parent ? parent.width : 360) - 48)

    contentItem: RowLayout {
        objectName: "loaderRow"
        spacing: 20
        // The spinner leads on the reading side wherever the loader opens, in the window's
        // overlay (which the root mirrors) or outside it.
        LayoutMirroring.enabled: Tr.rightToLeft
        LayoutMirroring.childrenInherit: true
        BusyIndicator {
            objectName: "loaderSpinner"
            running: root.visible
        }
        PlainLabel {
            objectName: "loaderText"
            Layout.fillWidth: true
            text: root.text
            font.pixelSize: 17
            elide: Text.ElideRight
        }
    }
}
