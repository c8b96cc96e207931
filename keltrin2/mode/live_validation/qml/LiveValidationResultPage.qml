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
            id: scroller
            anchors.fill: parent
            visible: result.viewState === "content"
            contentHeight: layout.implicitHeight + 24
            clip: true

            // The content, then the PIN pad and the entry/exit switch; where the window is wider
            // than high the pad stands beside the content, so that the whole pad shows without
            // scrolling.
            GridLayout {
                id: layout
                x: 12
                y: 12
                width: parent.width - 24
                columns: page.landscape ? 2 : 1
                columnSpacing: 24
                rowSpacing: 12

                ColumnLayout {
                    id: content
                    Layout.row: 0
                    Layout.column: 0
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop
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
                        // 0.23 of the screen high: the photo part of the holder's picture (the
                        // right 120 of its 320 by 160), else the placeholder, square. The row never
                        // narrows it: the spacers give way first.
                        Item {
                            objectName: "livePhotoBox"
                            readonly property real boxHeight: page.height * 0.23
                            readonly property real boxWidth: result.hasPicture ? boxHeight * 0.75 : boxHeight
                            Layout.alignment: Qt.AlignTop
                            Layout.preferredWidth: boxWidth
                            Layout.minimumWidth: boxWidth
                            Layout.preferredHeight: boxHeight
                            implicitWidth: boxWidth
                            implicitHeight: boxHeight
                            DravikImage {
                                objectName: "livePhotoPart"
                                anchors.fill: parent
                                visible: result.hasPicture
                                photoSide: true
                                source: visible ? result.pictureUrl : ""
                            }
                            UserPhoto {
                                objectName: "livePhoto"
                                anchors.fill: parent
                                visible: !result.hasPicture
                                genderFilter: result.genderFilter
                                gender: result.gender
                                backdrop: "white"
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
                        objectName: "liveDetailsPart"
                        Layout.alignment: Qt.AlignHCenter
                        Layout.preferredWidth: Math.min(content.width, 400)
                        Layout.preferredHeight: Layout.preferredWidth * 160 / 200
                        visible: result.hasPicture
                        source: visible ? result.pictureUrl : ""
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
                }

                Loader {
                    objectName: "livePinPadArea"
                    // Placed, so that the switch keeps its place while the pad is away.
                    Layout.row: page.landscape ? 0 : 1
                    Layout.column: page.landscape ? 1 : 0
                    Layout.alignment: Qt.AlignTop | Qt.AlignHCenter
                    Layout.preferredWidth: Math.min(page.landscape ? layout.width * 0.4 : layout.width, 420)
                    visible: active
                    // A new pad for each time the PIN is asked: the entry starts empty.
                    active: result.showPinPad
                    property int generation: result.padGeneration
                    onGenerationChanged: if (active) { active = false; active = Qt.binding(() => result.showPinPad) }
                    // Once the PIN is handed over, the lamps at the top show its outcome.
                    onActiveChanged: if (!active) scroller.contentY = 0
                    sourceComponent: DravikNumberPad {
                        objectName: "livePinPad"
                        secondsLeft: result.padSecondsLeft
                        onConfirmed: pin => result.confirmPin(pin)
                        onCancelled: result.cancelPin()
                    }
                }

                DravikInOutWidget {
                    objectName: "inOutSwitch"
                    Layout.row: page.landscape ? 1 : 2
                    Layout.column: 0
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
