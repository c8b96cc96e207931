import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Keltrin
import "qrc:/keltrin/base"

// The language screen: every language the reader offers in its own name, the one in use
// highlighted, the server's default marked; choosing one asks first, then the whole application
// changes to it. A page of the settings on the page frame, with a back arrow.
PageFrame {
    id: page
    objectName: "languageSelectionPage"

    readonly property real rowTextSize: width * (landscape ? 0.025 : 0.0375)
    property string pendingCode: ""
    property string pendingName: ""

    pageState: LanguageSelectionPageState { id: languages }
    title: languages.demoMode ? Tr.t("keltrin_demo") : Tr.t("choose_language")
    titleColor: languages.demoMode ? "red" : "white"
    titleSize: width * 0.048
    showBackArrow: true
    drawerEnableOpenDragGesture: false

    ListView {
        id: list
        objectName: "languageList"
        anchors.fill: parent
        clip: true
        model: languages.languages
        boundsBehavior: Flickable.StopAtBounds

        ScrollBar.vertical: ScrollBar {
            policy: ScrollBar.AlwaysOn
        }

        delegate: ItemDelegate {
            id: row
            objectName: "language_" + modelData.code
            width: ListView.view.width
            height: 50
            padding: 0
            leftPadding: 16
            rightPadding: 16

            background: Rectangle {
                color: modelData.isCurrent ? "#6495ED" : (row.down ? "#14000000" : "transparent")

                Rectangle {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    height: 1
                    color: "#1F000000"
                }
            }
            contentItem: Text {
                // A language's own name with the screen's "(default)" reads in the screen's
                // direction: in Arabic, "English" first and "(افتراضي)" after it, to its left.
                readonly property string shown: modelData.name
                                                + (modelData.isDefault ? " (" + Tr.t("default") + ")" : "")
                text: KitRules.inLayoutDirection(shown, LayoutMirroring.enabled)
                color: modelData.isCurrent ? "white" : "black"
                font.pixelSize: page.rowTextSize
                elide: Text.ElideRight
                verticalAlignment: Text.AlignVCenter
                horizontalAlignment: Text.AlignLeft
            }
            onClicked: {
                page.pendingCode = modelData.code
                page.pendingName = modelData.name
                confirmDialog.open()
            }
        }
    }

    Dialog {
        id: confirmDialog
        objectName: "confirmLanguageDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(480, page.width - 32)
        modal: true
        title: Tr.t("confirm_language_change")

        contentItem: Label {
            objectName: "confirmLanguageMessage"
            // Laid out only while shown: a closed popup has no room, and a wrapped text that is
            // measured there resizes the dialog in a loop.
            text: confirmDialog.visible ? Tr.t("language_change_message") + " " + page.pendingName + "?" : ""
            wrapMode: Text.Wrap
        }

        footer: DialogButtonBox {
            Button {
                objectName: "cancelButton"
                text: Tr.t("cancel")
                flat: true
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
            Button {
                objectName: "okButton"
                text: Tr.t("ok")
                flat: true
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }

        onAccepted: languages.choose(page.pendingCode)
    }
}
