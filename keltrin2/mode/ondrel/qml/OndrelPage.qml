import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Keltrin
import "qrc:/keltrin/base"
import "qrc:/keltrin/ui_kit"

// The board modes' screen: the banner inviting badges in the colours of the direction (a tap
// toggles it unless it is locked), in portrait the board mode's scan options, and the status
// panel of the door-controller board (a tap probes it at once).
PageFrame {
    id: page
    objectName: "ondrelPage"

    pageState: OndrelPageState { id: board }
    title: board.title
    automaticallyImplyLeading: false

    readonly property color statusColor: board.connectionStatus === "connected" ? Theme.green
                                         : board.connectionStatus === "disconnected" ? Theme.red : Theme.yellow

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Banner {
            objectName: "ondrelBanner"
            Layout.fillWidth: true
            Layout.fillHeight: true
            screenSize: Qt.size(page.width, page.height)
            prompt: board.scanPrompt
            logoFile: board.bannerLogo
            useCustomLogo: board.useCustomLogo
            customLogo: board.customLogo
            logoHeight: board.logoHeight
            backgroundColor: board.entryDirection ? Theme.green : Theme.yellow
            textColor: board.entryDirection ? "white" : "black"
            scanDisabled: board.scanDisabled
            mode: board.pageMode
            onTapped: board.tapBanner()
        }

        OptionsBar {
            objectName: "ondrelOptions"
            Layout.fillWidth: true
            visible: !page.landscape && elements.length > 0
            frame: page.frameState
            landscape: page.landscape
            screenSize: Qt.size(page.width, page.height)
        }

        Rectangle {
            objectName: "boardStatusPanel"
            Layout.fillWidth: true
            implicitHeight: panelRow.implicitHeight + 24
            color: "black"

            MouseArea {
                anchors.fill: parent
                onClicked: board.checkBoardStatus()
            }

            RowLayout {
                id: panelRow
                anchors.fill: parent
                anchors.margins: 12
                spacing: 12

                Item {
                    Layout.preferredWidth: 32
                    Layout.preferredHeight: 32
                    BusyIndicator {
                        objectName: "boardConnecting"
                        anchors.fill: parent
                        visible: board.connectionStatus === "connecting"
                        running: visible
                        Material.accent: Theme.yellow
                    }
                    SvgIcon {
                        objectName: "boardStatusIcon"
                        anchors.centerIn: parent
                        visible: board.connectionStatus !== "connecting"
                        name: board.connectionStatus === "connected" ? "check_circle" : "error"
                        color: page.statusColor
                        size: 32
                    }
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    PlainLabel {
                        objectName: "boardStatusText"
                        Layout.fillWidth: true
                        text: board.statusText
                        color: page.statusColor
                        font.pixelSize: 18
                        font.bold: true
                        elide: Text.ElideRight
                    }
                    PlainLabel {
                        objectName: "boardLastCheck"
                        Layout.fillWidth: true
                        // The date keeps its order among right-to-left words: unisolated, its
                        // day and its time would be put in the opposite order.
                        text: Tr.t("last_check") + " " + KitRules.isolateLeftToRight(board.lastCheck)
                        color: page.statusColor
                        opacity: 0.9
                        font.pixelSize: 16
                        elide: Text.ElideRight
                    }
                    PlainLabel {
                        objectName: "boardAddress"
                        Layout.fillWidth: true
                        text: Tr.t("server") + " " + board.boardAddress
                        color: page.statusColor
                        opacity: 0.9
                        font.pixelSize: 16
                        elide: Text.ElideRight
                    }
                }

                SvgIcon {
                    objectName: "boardRefresh"
                    name: "refresh"
                    color: page.statusColor
                    size: 28
                }
            }
        }
    }
}
