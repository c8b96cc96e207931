import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Keltrin
import "qrc:/keltrin/base"
import "qrc:/keltrin/ui_kit"

// The live decision on one read: the battery, the status lamps and the holder's photo, the status
// text, the details part of the picture, then the step awaited (the fingerprint's cancel, the PIN
// pad) and the in/out switch. A tap leaves once the outcome is final.
PageFrame {
    id: page
    objectName: "liveValidationResultPage"

    pageState: LiveValidationResultPageState { id: result }
    title: Tr.t("live_validation_mode")
    showBackArrow: true
    onBackPressed: () => result.back()
    drawerEnableOpenDragGesture: false

    Rectangle {
        anchors.fill: parent
        color: "white"

        MouseArea {
            objectName: "liveResultTapArea"
            anchors.fill: parent
            onClicked: result.tapBody()
        }

        BusyIndicator {
            objectName: "liveValidating"
            anchors.centerIn: parent
            running: result.viewState === "validating"
            visible: running
        }

        PlainLabel {
            objectName: "liveErrorText"
            anchors.centerIn: parent
            width: parent.width - 32
            visible: result.viewState === "error"
            text: result.errorText
            color: Theme.red
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }

        Flickable {
            anchors.fill: parent
            visible: result.viewState === "content"
            contentHeight: content.implicitHeight + 24
            clip: true

            ColumnLayout {
                id: content
                x: 12
                y: 12
                width: parent.width - 24
                spacing: 12

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 12
                    Column {
                        Layout.alignment: Qt.AlignTop
                        spacing: 8
                        BatteryBadgeWidget {
                            objectName: "batteryBadge"
                            icon: result.batteryIcon
                            text: result.batteryText
                        }
                        SvgIcon {
                            name: "close"
                            size: 20
                            color: "#757575"
                        }
                    }
                    Item { Layout.fillWidth: true }
                    DravikValidationStatusView {
                        objectName: "statusLamps"
                        lampWidth: page.width / 4
                        lampHeight: page.height / 20
                        lamps: result.lamps
                    }
                    Item { Layout.fillWidth: true }
                    Item {
                        implicitWidth: page.height * 0.23 * 0.75
                        implicitHeight: page.height * 0.23
                        DravikImage {
                            anchors.fill: parent
                            visible: result.hasPicture
                            photoSide: true
                            source: result.pictureUrl
                        }
                        UserPhoto {
                            objectName: "livePhoto"
                            anchors.fill: parent
                            visible: !result.hasPicture
                            genderFilter: result.genderFilter
                            gender: result.gender
                        }
                    }
                }

                PlainLabel {
                    objectName: "liveStatusText"
                    Layout.fillWidth: true
                    text: result.statusText
                    font.bold: true
                    font.pixelSize: 24
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                }

                DravikImage {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredWidth: Math.min(content.width, 400)
                    Layout.preferredHeight: Layout.preferredWidth * 160 / 200
                    visible: result.hasPicture
                    source: result.pictureUrl
                }

                RowLayout {
                    objectName: "fingerprintCancelRow"
                    Layout.alignment: Qt.AlignHCenter
                    visible: result.showFingerprintCancel
                    Label { text: Tr.t("cancel"); font.pixelSize: 18 }
                    RoundButton {
                        objectName: "fingerprintCancel"
                        text: "\u2715"
                        onClicked: result.cancelFingerprint()
                    }
                }

                Loader {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredWidth: Math.min(content.width, 420)
                    // A new pad for each time the PIN is asked: the entry starts empty.
                    active: result.showPinPad
                    property int generation: result.padGeneration
                    onGenerationChanged: if (active) { active = false; active = Qt.binding(() => result.showPinPad) }
                    sourceComponent: DravikNumberPad {
                        objectName: "livePinPad"
                        secondsLeft: result.padSecondsLeft
                        onConfirmed: pin => result.confirmPin(pin)
                        onCancelled: result.cancelPin()
                    }
                }

                DravikInOutWidget {
                    objectName: "inOutSwitch"
                    Layout.fillWidth: true
                    implicitHeight: page.height * 0.045
                    entry: result.entrySelected
                    enabled_: result.selectorEnabled
                    onChanged: entry => result.updateMode(entry)
                }
            }
        }
    }
}
