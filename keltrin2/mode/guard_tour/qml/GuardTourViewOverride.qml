import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Keltrin
import "qrc:/keltrin/base"
import "qrc:/keltrin/ui_kit"
import "qrc:/guard_tour_feature/widgets"

// Guard-tour mode: a spinner until an operator is logged in, then the tour list under the media
// upload banner. A tap on a route asks to start it; the active tour opens over the list.
PageFrame {
    id: page
    objectName: "guardTourPage"

    pageState: GuardTourViewOverrideState { id: tours }
    title: tours.title

    readonly property var colors: GtTheme.colors

    BusyIndicator {
        objectName: "guardTourLoginSpinner"
        anchors.centerIn: parent
        visible: !tours.loggedIn
        running: visible
    }

    ColumnLayout {
        anchors.fill: parent
        visible: tours.loggedIn
        spacing: 0

        // What the incident media uploads are doing, above the tour list while the upload worker
        // runs; it takes no height while there is nothing to say.
        MediaUploadStatusBanner {
            Layout.fillWidth: true
            visible: IncidentMedia.worker !== null
            worker: IncidentMedia.worker
            languageCode: tours.languageCode
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Rectangle { anchors.fill: parent; color: "#F5F5F5" }

            BusyIndicator {
                anchors.centerIn: parent
                visible: tours.listState === "loading"
                running: visible
            }
            PlainLabel {
                objectName: "tourListError"
                anchors.centerIn: parent
                width: parent.width - 48
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                visible: tours.listState === "error"
                text: tours.errorText
            }

            ColumnLayout {
                anchors.fill: parent
                anchors.margins: 16
                spacing: 12
                visible: tours.listState === "loaded"

                RowLayout {
                    spacing: 12
                    Rectangle {
                        implicitWidth: 40; implicitHeight: 40; radius: 20
                        color: page.colors.primary
                        SvgIcon { anchors.centerIn: parent; name: "walk"; color: page.colors.onPrimary; size: 24 }
                    }
                    Label {
                        objectName: "tourListHeader"
                        text: tours.texts.gt_select_guard_tour
                        color: page.colors.primary
                        font.pixelSize: 18
                        font.weight: Font.DemiBold
                    }
                }

                SearchBox {
                    objectName: "tourSearch"
                    Layout.fillWidth: true
                    hint: tours.texts.gt_search_guard_tours
                    clearWhileText: true
                    text: tours.searchText
                    onEdited: text => tours.setSearchText(text)
                }

                ListView {
                    objectName: "tourList"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    spacing: 10
                    model: tours.tours
                    delegate: ItemDelegate {
                        required property var modelData
                        required property int index
                        objectName: "tourRow_" + index
                        width: ListView.view.width
                        padding: 0
                        onClicked: confirmDialog.ask(modelData)
                        background: Rectangle { radius: 12; color: "white"; border.color: "#E2E8F0" }
                        contentItem: RowLayout {
                            spacing: 12
                            Item { implicitWidth: 4 }
                            Rectangle {
                                implicitWidth: 44; implicitHeight: 44; radius: 22
                                color: page.colors.primary
                                SvgIcon { anchors.centerIn: parent; name: "walk"; color: "white"; size: 24 }
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                Layout.topMargin: 14
                                Layout.bottomMargin: 14
                                spacing: 4
                                PlainLabel {
                                    objectName: "tourName"
                    horizontalAlignment: Text.AlignLeft
                                    Layout.fillWidth: true
                                    text: modelData.name
                                    font.pixelSize: 18
                                    font.weight: Font.DemiBold
                                    elide: Text.ElideRight
                                }
                                Label {
                                    Layout.fillWidth: true
                                    text: tours.texts.gt_next_run + ": " + modelData.nextRun
                                    color: "#757575"
                                    font.pixelSize: 14
                                }
                            }
                            // At the card's end, pointing on: to the left in a right-to-left layout.
                            SvgIcon {
                                objectName: "tourChevron"
                                name: "chevron_right"
                                color: "#9E9E9E"
                                size: 24
                                mirror: Tr.rightToLeft
                            }
                            Item { implicitWidth: 4 }
                        }
                    }
                    Label {
                        objectName: "noMatchingTours"
                        anchors.centerIn: parent
                        visible: parent.count === 0
                        text: tours.texts.gt_no_matching_tours
                        color: "#9E9E9E"
                    }
                }
            }
        }
    }

    Dialog {
        id: confirmDialog
        objectName: "startTourDialog"
        property var route: ({})
        function ask(row) { route = row; open() }

        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(parent ? parent.width - 48 : 400, 440)
        modal: true
        closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape
        header: RowLayout {
            spacing: 12
            Item { implicitWidth: 12 }
            Rectangle {
                Layout.topMargin: 20
                implicitWidth: 40; implicitHeight: 40; radius: 20
                color: page.colors.primary
                SvgIcon { anchors.centerIn: parent; name: "flag"; color: page.colors.onPrimary; size: 22 }
            }
            Label {
                Layout.topMargin: 20
                Layout.fillWidth: true
                text: tours.texts.gt_start_guard_tour
                font.bold: true
                font.pixelSize: 20
                wrapMode: Text.Wrap
            }
        }
        contentItem: ColumnLayout {
            spacing: 20
            // The route's name is outside text: plain, in its own label.
            Flow {
                Layout.fillWidth: true
                Label { text: tours.texts.gt_start_confirm_prefix; font.pixelSize: 16 }
                PlainLabel {
                    objectName: "startTourName"
                    text: confirmDialog.route.confirmName || ""
                    font.pixelSize: 16
                    font.bold: true
                }
                Label { text: "?"; font.pixelSize: 16 }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 12
                OutlinedButton {
                    objectName: "cancelStartButton"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    text: tours.texts.gt_cancel
                    onClicked: confirmDialog.close()
                }
                Button {
                    objectName: "startTourButton"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Material.background: page.colors.primary
                    Material.foreground: page.colors.onPrimary
                    text: tours.texts.gt_start_tour
                    onClicked: {
                        const id = confirmDialog.route.id
                        confirmDialog.close()
                        tours.startTour(id)
                    }
                }
            }
        }
    }
}
