import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Keltrin
import "qrc:/keltrin/ui_kit"

// The reader setup screen: the version, the title, "Legacy login" with its form and connect
// button, the setup-code button, the device GUID and the advanced options. Every decision is in
// ReaderSetupPageState; this file only shows it.
Page {
    id: page
    objectName: "readerSetupPage"

    property alias pageState: setup

    background: Rectangle { color: "white" }

    ReaderSetupPageState {
        id: setup
        size: Qt.size(page.width, page.height)
        onScrollRequested: (toEnd) => {
            if (toEnd)
                growThenScroll.restart()
            else
                flick.contentY = Math.max(0, Math.min(flick.contentY, flick.contentHeight - flick.height))
        }
    }

    // A tap outside the fields takes the keyboard focus away.
    MouseArea {
        anchors.fill: parent
        onPressed: (mouse) => { page.forceActiveFocus(); mouse.accepted = false }
    }

    // The end is known once the options have grown in.
    Timer {
        id: growThenScroll
        interval: 320
        onTriggered: scrollToEnd.restart()
    }
    NumberAnimation {
        id: scrollToEnd
        target: flick
        property: "contentY"
        to: Math.max(0, flick.contentHeight - flick.height)
        duration: 500
        easing.type: Easing.InOutQuad
    }

    Flickable {
        id: flick
        objectName: "setupScroll"
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 48
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }

        ColumnLayout {
            id: column
            x: 24
            y: 16
            width: flick.width - 48
            spacing: 12

            RootedDeviceWarning { Layout.fillWidth: true }

            Label {
                objectName: "setupVersion"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignRight
                text: setup.appVersion.length > 0 ? "v" + setup.appVersion : ""
                color: "#757575"
                font.pixelSize: 14
            }
            Label {
                objectName: "setupTitle"
                Layout.fillWidth: true
                text: Tr.t("reader_setup")
                font.pixelSize: 28
                font.weight: Font.DemiBold
                wrapMode: Text.Wrap
            }
            CheckBox {
                objectName: "legacyLoginBox"
                // A fixed text of the product, not a translation.
                text: "Legacy login"
                checked: setup.legacyLogin
                onToggled: setup.legacyLogin = checked
                font.pixelSize: 18
            }
            KtrButton {
                objectName: "connectButton"
                Layout.fillWidth: true
                visible: setup.legacyLogin
                text: setup.connecting ? Tr.t("connecting") : Tr.t("connect")
                backgroundColor: "black"
                foregroundColor: "white"
                onClicked: setup.pressConnect()
            }
            KtrButton {
                objectName: "quickSetupButton"
                Layout.fillWidth: true
                text: Tr.t("quick_setup_qr_code")
                onClicked: setup.pressQuickSetup()
            }

            ColumnLayout {
                objectName: "legacyForm"
                Layout.fillWidth: true
                visible: setup.legacyLogin
                spacing: 8

                FormLabel { text: Tr.t("ip_address"); Layout.topMargin: 8 }
                KtrTextField {
                    id: addressField
                    objectName: "ipAddressField"
                    Layout.fillWidth: true
                    placeholderText: Tr.t("ip_address")
                    filter: "ipAddress"
                    inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                    text: setup.ipAddress
                    onTextEdited: setup.ipAddress = text
                    onAccepted: loginField.forceActiveFocus()
                }
                FormLabel { text: Tr.t("login") }
                KtrTextField {
                    id: loginField
                    objectName: "loginField"
                    Layout.fillWidth: true
                    placeholderText: Tr.t("login")
                    inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                    text: setup.login
                    onTextEdited: setup.login = text
                    onAccepted: passwordField.forceActiveFocus()
                }
                FormLabel { text: Tr.t("password") }
                SecretField {
                    id: passwordField
                    objectName: "passwordField"
                    Layout.fillWidth: true
                    font.pixelSize: 18
                    placeholderText: Tr.t("password")
                    obscured: setup.passwordHidden
                    onObscuredChanged: setup.passwordHidden = obscured
                    text: setup.password
                    onTextEdited: setup.password = text
                    onAccepted: httpField.forceActiveFocus()
                }
                FormLabel { text: Tr.t("http_port") }
                KtrTextField {
                    id: httpField
                    objectName: "httpPortField"
                    Layout.fillWidth: true
                    placeholderText: Tr.t("http_port")
                    filter: "digits"
                    inputMethodHints: Qt.ImhDigitsOnly
                    text: setup.httpPort
                    onTextEdited: setup.httpPort = text
                    onAccepted: httpsField.forceActiveFocus()
                }
                CheckBox {
                    objectName: "useHttpsBox"
                    text: Tr.t("use_https")
                    checked: setup.useHttps
                    onToggled: setup.useHttps = checked
                    font.pixelSize: 18
                }
                FormLabel { text: Tr.t("https_port") }
                KtrTextField {
                    id: httpsField
                    objectName: "httpsPortField"
                    Layout.fillWidth: true
                    placeholderText: Tr.t("https_port")
                    filter: "digits"
                    inputMethodHints: Qt.ImhDigitsOnly
                    text: setup.httpsPort
                    onTextEdited: setup.httpsPort = text
                }
            }

            FormLabel { text: Tr.t("guid"); Layout.topMargin: 8 }
            KtrTextField {
                objectName: "guidField"
                Layout.fillWidth: true
                enabled: false
                color: "#9E9E9E"
                text: setup.guid
            }

            KtrButton {
                objectName: "advancedToggle"
                Layout.fillWidth: true
                Layout.topMargin: 8
                text: setup.advancedOpen ? Tr.t("hide_advanced_options") : Tr.t("show_advanced_options")
                backgroundColor: "white"
                onClicked: setup.toggleAdvancedOptions()
            }

            // Faded and resized in and out; the buttons inside keep their layout while hidden.
            Item {
                id: advanced
                objectName: "advancedOptions"
                Layout.fillWidth: true
                clip: true
                opacity: setup.advancedOpen ? 1 : 0
                implicitHeight: setup.advancedOpen ? advancedColumn.implicitHeight : 0
                visible: opacity > 0
                Behavior on opacity { NumberAnimation { duration: 300 } }
                Behavior on implicitHeight { NumberAnimation { duration: 300 } }

                ColumnLayout {
                    id: advancedColumn
                    width: parent.width
                    spacing: 8

                    KtrButton {
                        objectName: "checkServerButton"
                        Layout.fillWidth: true
                        visible: setup.legacyLogin
                        text: Tr.t("check_server").toUpperCase()
                        onClicked: setup.checkServer()
                    }
                    KtrButton {
                        objectName: "updateApplicationButton"
                        Layout.fillWidth: true
                        text: Tr.t("update_application").toUpperCase()
                        onClicked: setup.checkAppUpdate()
                    }
                    KtrButton {
                        objectName: "openDemoModeButton"
                        Layout.fillWidth: true
                        text: Tr.t("open_demo_mode").toUpperCase()
                        onClicked: setup.openDemoMode()
                    }
                    KtrButton {
                        objectName: "ondrelStandaloneButton"
                        Layout.fillWidth: true
                        text: Tr.t("tessel_ondrel_standalone").toUpperCase()
                        onClicked: setup.chooseOndrelStandalone()
                    }
                }
            }
        }
    }

    // The blocking progress of the provisioning steps: not closed by a tap beside it nor by Back.
    Dialog {
        id: progressDialog
        objectName: "setupProgressDialog"
        modal: true
        closePolicy: Popup.NoAutoClose
        anchors.centerIn: Overlay.overlay
        visible: setup.progressShown
        contentItem: RowLayout {
            spacing: 20
            BusyIndicator { running: progressDialog.visible }
            PlainLabel {
                objectName: "setupProgressText"
                Layout.fillWidth: true
                text: setup.progressMessage
                font.pixelSize: 14
                wrapMode: Text.Wrap
            }
        }
    }
}
