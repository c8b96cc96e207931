import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Keltrin
import "qrc:/keltrin/base"
import "qrc:/keltrin/ui_kit"

// The validation result screen: a spinner while the read is validated, then the result in its
// colours (or the PIN pad, the logout choice), leaving for the mode's page after the display
// time or on a tap. Opened from the activity history it shows the recorded result, with the back
// arrow as the way back to the history, until a new read makes it an ordinary result.
PageFrame {
    id: page
    objectName: "userValidationPage"

    // The read on screen. The window keeps this page for the next read: each read has a state of
    // its own (renew), and between reads a spare one that starts nothing stands in (retire), so
    // nothing of one read (its timers, its dialog, its answers) reaches the next.
    // Shown inside another screen (the activity grid's details), given as the page is made: the
    // record's arguments. The page then takes no reads and has no app bar.
    property var embeddedArguments: undefined
    property UserValidationPageState validation: stateComponent.createObject(
        page, embeddedArguments === undefined ? {} : { embeddedArguments: embeddedArguments })
    pageState: validation
    function renew() { swapState(stateComponent.createObject(page)) }
    function retire() { swapState(stateComponent.createObject(page, {spare: true})) }
    function swapState(next) {
        const previous = validation
        validation = next
        previous.end()
    }
    Component {
        id: stateComponent
        UserValidationPageState {}
    }
    title: validation.title
    titleColor: validation.demoMode ? Theme.redAccent : "white"
    showAppBar: embeddedArguments === undefined
    showBackArrow: true
    onBackPressed: () => validation.back()
    drawerEnableOpenDragGesture: false
    actions: validation.questionnaireRequired ? submitAction : null

    Component {
        id: submitAction
        ImageButton {
            objectName: "questionnaireSubmit"
            iconName: "check"
            text: Tr.t("submit")
            onClicked: validation.submitQuestionnaire()
        }
    }

    Rectangle {
        objectName: "resultArea"
        anchors.fill: parent
        color: validation.fromHistory && validation.resultState === "result" && validation.view.background !== undefined
               ? validation.view.background : Theme.grey

        MouseArea {
            objectName: "resultTapArea"
            anchors.fill: parent
            enabled: !validation.fromHistory
            onClicked: validation.tapResult()
        }

        // Made while it spins only: most reads are decided before the page's first frame.
        Loader {
            anchors.centerIn: parent
            active: validation.resultState === "waiting" && validation.scannerState === "" && !validation.boardMode
            sourceComponent: BusyIndicator {
                objectName: "validatingSpinner"
                running: true
            }
        }

        // The board modes wait for the board with the holder's details as far as they are known.
        Loader {
            objectName: "boardProgress"
            anchors.fill: parent
            active: validation.resultState === "waiting" && validation.scannerState === "" && validation.boardMode
            visible: active
            sourceComponent: OndrelValidationLoadingWidget {
                screen: validation
                landscape: page.landscape
            }
        }

        PlainLabel {
            objectName: "noDataLabel"
            anchors.centerIn: parent
            visible: validation.resultState === "none" && validation.scannerState === ""
            text: Tr.t("no_data_available")
            font.pixelSize: 22
        }

        PlainLabel {
            objectName: "errorLabel"
            anchors.centerIn: parent
            width: parent.width - 32
            visible: validation.resultState === "error"
            text: validation.errorText
            color: Theme.red
            font.pixelSize: 20
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }

        ValidationResultView {
            objectName: "resultView"
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: resultOptions.visible ? resultOptions.top : parent.bottom
            visible: validation.resultState === "result" && validation.content === "view" && validation.scannerState === ""
                     && validation.badgeState === ""
            view: validation.view
            landscape: page.landscape
            screenHeight: page.height
            optionsBar: resultOptionsComponent
            onSubmitUser: validation.submitUser()
            onAllowAccess: validation.allowAccess()
        }

        // The server's badge layout in place of the normal view: painted to the area's width; a tap
        // leaves as a tap on the result does. Made only while it is shown: a painted item costs a
        // full-size picture at every frame.
        Loader {
            anchors.fill: parent
            active: validation.resultState === "result" && validation.content === "view"
                    && validation.scannerState === "" && validation.badgeState === "shown"
            sourceComponent: BadgeView {
                objectName: "badgeView"
                layout: validation.badgeLayout
                onRefused: (reason) => validation.refuseBadge(reason)
                TapHandler {
                    onTapped: validation.tapResult()
                }
            }
        }
        PlainLabel {
            objectName: "badgeErrorLabel"
            anchors.centerIn: parent
            width: parent.width - 32
            visible: validation.resultState === "result" && validation.badgeState === "error"
            text: validation.badgeErrorText
            color: Theme.red
            font.pixelSize: 20
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }

        // The scan options under a result, in the result's colours, for the next read; made once a
        // result asks for them. In portrait they stand at the foot of the screen; in landscape they
        // close the result view's right-hand column.
        Loader {
            id: resultOptions
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            active: validation.resultState === "result" && validation.content === "view" && validation.scannerState === ""
                    && validation.badgeState === "" && validation.view.options === "bar" && !page.landscape
            visible: active && item !== null && item.elements.length > 0
            sourceComponent: resultOptionsComponent
        }
        Component {
            id: resultOptionsComponent
            OptionsBar {
                objectName: "resultOptionsBar"
                height: implicitHeight
                visible: elements.length > 0
                frame: page.frameState
                fromValidationPage: true
                landscape: page.landscape
                screenSize: Qt.size(page.width, page.height)
                color: validation.view.background !== undefined ? validation.view.background : "white"
                iconColor: validation.view.whiteOptionIcons === true ? "white"
                           : validation.view.foreground !== undefined ? validation.view.foreground : "black"
            }
        }

        // The cards exist only while they are asked for: a card that was answered goes at once,
        // and with it its field's hold on the keyboard, which the badge reader needs back.
        Loader {
            anchors.centerIn: parent
            active: validation.resultState === "result" && validation.content === "pin"
            sourceComponent: PinPad {
                objectName: "pinPad"
                width: Math.min(page.width - 32, 560)
                screenWidth: page.width
                onSubmitted: pin => validation.submitPin(pin)
            }
        }

        Loader {
            anchors.centerIn: parent
            active: validation.resultState === "result" && validation.content === "logout"
            sourceComponent: LogoutChoice {
                objectName: "logoutChoice"
                width: Math.min(page.width - 32, 560)
                screenWidth: page.width
                onChosen: logout => validation.chooseLogout(logout)
            }
        }

        // The questionnaire asked before the holder passes; its verdict replaces it with the result.
        Loader {
            anchors.fill: parent
            active: validation.resultState === "result" && validation.content === "questionnaire"
                    && validation.questionnaire !== null
            sourceComponent: QuestionnairePage {
                questionnaire: validation.questionnaire
                view: validation.view
            }
        }

        // The dialog and the scanner's notice below are built only when they are due: a page is
        // built for every read, and what it builds before its first frame delays the result.
        Loader {
            anchors.fill: parent
            active: validation.pinDialogOpen
            // Asked once it stands in the window: a popup opened while it is being built stays shut.
            onLoaded: item.asked = true
            sourceComponent: PinEntryDialog {
                objectName: "boardPinDialog"
                onPinEntered: pin => validation.answerPinDialog(pin)
                onCancelled: validation.cancelPinDialog()
            }
        }

        // The fingerprint scanner a biometric read needs: checked first (this platform has none).
        Loader {
            anchors.fill: parent
            active: validation.scannerState === "checking"
            sourceComponent: scannerCheckingComponent
        }
        Loader {
            anchors.fill: parent
            active: validation.scannerState === "notReady"
            sourceComponent: scannerErrorComponent
        }
    }

    Component {
        id: scannerCheckingComponent
        Rectangle {
            objectName: "scannerChecking"
            color: Theme.grey
            Column {
                anchors.centerIn: parent
                width: parent.width - 48
                spacing: 16
                BusyIndicator {
                    anchors.horizontalCenter: parent.horizontalCenter
                    running: true
                    Material.accent: Theme.orange
                }
                Label {
                    objectName: "scannerCheckingTitle"
                    width: parent.width
                    text: Tr.t("checking_fingerprint_scanner")
                    color: Theme.orange
                    font.bold: true
                    font.pixelSize: 22
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                }
                Label {
                    objectName: "scannerCheckingText"
                    width: parent.width
                    text: Tr.t("please_wait_while_we_check_the_fingerprint_scanner")
                    font.pixelSize: 18
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                }
            }
        }
    }

    Component {
        id: scannerErrorComponent
        Rectangle {
            objectName: "scannerError"
            color: Theme.grey
            Column {
                anchors.centerIn: parent
                width: parent.width - 48
                spacing: 16
                Rectangle {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 72
                    height: 72
                    radius: 36
                    color: Theme.orange
                    Label {
                        anchors.centerIn: parent
                        text: "\u26A0"
                        color: "white"
                        font.pixelSize: 36
                    }
                }
                Label {
                    width: parent.width
                    text: Tr.t("fingerprint_scanner_error")
                    color: Theme.orange
                    font.bold: true
                    font.pixelSize: 22
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                }
                PlainLabel {
                    objectName: "scannerErrorText"
                    width: parent.width
                    text: validation.scannerErrorText !== "" ? validation.scannerErrorText
                                                             : Tr.t("failed_to_load_fingerprint_scanner")
                    font.pixelSize: 18
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                }
                Button {
                    objectName: "scannerTryAgain"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: Tr.t("try_again")
                    onClicked: validation.retryScanner()
                }
                Button {
                    objectName: "scannerCancel"
                    anchors.horizontalCenter: parent.horizontalCenter
                    flat: true
                    text: validation.scannerCancelText
                    onClicked: validation.cancelScanner()
                }
            }
        }
    }
}
