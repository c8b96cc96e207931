import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Keltrin
import "qrc:/keltrin/base"
import "qrc:/keltrin/ui_kit"

// The credential entry: a login of the server and its password enrol the reader again. The back
// arrow leads to the settings (behind their password while the entry is due).
PageFrame {
    id: page
    objectName: "credentialValidationPage"

    pageState: CredentialValidationPageState {
        id: entry
        onRefused: page.forceActiveFocus()
    }
    title: Tr.t("settings")
    showBackArrow: true
    onBackPressed: function() { entry.back() }

    function submit() {
        page.forceActiveFocus()
        entry.submit(loginField.text, passwordField.text)
    }

    // A tap beside the fields takes the keyboard away.
    MouseArea {
        anchors.fill: parent
        onClicked: page.forceActiveFocus()
    }

    Flickable {
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 48
        boundsBehavior: Flickable.StopAtBounds

        ColumnLayout {
            id: column
            // A toast keeps off the whole form, Submit included, not only off the field typed in.
            readonly property bool toastStaysClear: true
            x: (parent.width - width) / 2
            y: 24
            width: Math.min(page.width - 48, 640)
            spacing: 12

            Label {
                objectName: "credentialTitle"
                Layout.fillWidth: true
                Layout.bottomMargin: 12
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: Tr.t("validate_credentials")
                font.pixelSize: 22
                font.bold: true
            }
            Label {
                Layout.fillWidth: true
                text: Tr.t("login")
                font.pixelSize: 16
                color: "#616161"
            }
            KtrTextField {
                id: loginField
                objectName: "loginField"
                Layout.fillWidth: true
                placeholderText: Tr.t("login")
                inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                onAccepted: passwordField.forceActiveFocus()
            }
            Label {
                Layout.fillWidth: true
                Layout.topMargin: 8
                text: Tr.t("password")
                font.pixelSize: 16
                color: "#616161"
            }
            SecretField {
                id: passwordField
                objectName: "passwordField"
                Layout.fillWidth: true
                placeholderText: Tr.t("password")
                font.pixelSize: 18
                Material.accent: "#9E9E9E"
                obscured: entry.passwordHidden
                onObscuredChanged: if (obscured !== entry.passwordHidden) entry.togglePasswordHidden()
                onAccepted: page.submit()
            }
            KtrButton {
                objectName: "submitButton"
                Layout.fillWidth: true
                Layout.topMargin: 24
                text: Tr.t(entry.submitKey)
                backgroundColor: "black"
                foregroundColor: "white"
                cornerRadius: 4
                onClicked: if (!entry.validating) page.submit()
            }
        }
    }

    // The "Connecting..." loader over the form while the server is asked. Part of the page, not a
    // popup of the window: the page goes as soon as the server accepts, and the loader with it.
    Rectangle {
        objectName: "credentialLoader"
        anchors.fill: parent
        visible: entry.progressText.length > 0
        color: "#8A000000"
        MouseArea {
            anchors.fill: parent
            preventStealing: true
        }
        Pane {
            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width - 48)
            Material.elevation: 24
            padding: 24
            RowLayout {
                anchors.fill: parent
                spacing: 20
                BusyIndicator { running: parent.visible }
                PlainLabel {
                    Layout.fillWidth: true
                    text: entry.progressText
                    font.pixelSize: 17
                    elide: Text.ElideRight
                }
            }
        }
    }
}
