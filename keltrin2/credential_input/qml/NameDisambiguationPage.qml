import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Keltrin
import "qrc:/keltrin/ui_kit"

// The name chooser: the people a scanned document's name matched, as cards, narrowed by a filter;
// "search all" widens the list to everyone sharing a word of the name. A tap on a card closes the
// screen and validates that person. A plain screen, not a mode page.
Page {
    id: page
    objectName: "nameDisambiguationPage"

    NameDisambiguationPageState { id: chooser }
    Component.onCompleted: chooser.start()

    header: ToolBar {
        Material.background: "black"
        Material.foreground: "white"
        height: 56
        RowLayout {
            anchors.fill: parent
            spacing: 0
            ToolButton {
                objectName: "backButton"
                Layout.preferredWidth: 56
                Layout.fillHeight: true
                contentItem: Item {
                    SvgIcon { anchors.centerIn: parent; name: "arrow_back"; color: "white"; mirror: Tr.rightToLeft }
                }
                onClicked: chooser.close()
            }
            Label {
                Layout.fillWidth: true
                text: Tr.t("name_lookup_select_attendee")
                color: "white"
                font.pixelSize: 20
                font.weight: Font.Medium
                elide: Text.ElideRight
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            objectName: "scannedHeader"
            Layout.fillWidth: true
            implicitHeight: headerColumn.implicitHeight + 24
            color: "#EEEEEE"
            Column {
                id: headerColumn
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                anchors.margins: 16
                spacing: 4
                PlainLabel {
                    objectName: "scannedName"
                    width: parent.width
                    text: Tr.t("name_lookup_scanned_name") + ": " + chooser.scannedName
                    horizontalAlignment: Text.AlignLeft
                    font.pixelSize: 18
                    font.weight: Font.Medium
                    wrapMode: Text.Wrap
                }
                Label {
                    objectName: "countLine"
                    width: parent.width
                    text: chooser.count + " " + (chooser.searchAllMode ? Tr.t("results") : Tr.t("name_lookup_matches_found"))
                    color: "#616161"
                    font.pixelSize: 15
                }
            }
        }

        TextField {
            id: filter
            objectName: "filterField"
            Layout.fillWidth: true
            Layout.margins: 12
            placeholderText: Tr.t("name_lookup_search_placeholder")
            text: chooser.filterText
            onTextEdited: chooser.filterText = text
            leftPadding: 44
            rightPadding: 44
            SvgIcon {
                anchors.left: parent.left
                anchors.leftMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                name: "search"
                color: "#757575"
            }
            ToolButton {
                objectName: "clearFilterButton"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                visible: filter.text.length > 0
                contentItem: Item { SvgIcon { anchors.centerIn: parent; name: "clear"; color: "#757575" } }
                onClicked: chooser.filterText = ""
            }
            background: Rectangle {
                implicitHeight: 48
                radius: 24
                color: "white"
                border.color: filter.activeFocus ? "black" : "#BDBDBD"
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Label {
                objectName: "noMatchesLabel"
                anchors.centerIn: parent
                visible: chooser.users.length === 0
                text: Tr.t("name_lookup_no_matches")
                color: "#9E9E9E"
                font.pixelSize: 18
            }
            ListView {
                objectName: "userList"
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                clip: true
                spacing: 8
                model: chooser.users
                delegate: ItemDelegate {
                    id: card
                    required property var modelData
                    objectName: "userCard_" + modelData.index
                    width: ListView.view.width
                    height: 72
                    background: Rectangle {
                        radius: 8
                        color: card.down ? "#EEEEEE" : "white"
                        border.color: "#E0E0E0"
                    }
                    contentItem: RowLayout {
                        spacing: 12
                        SvgIcon { name: "person"; size: 32; color: "#616161" }
                        Column {
                            Layout.fillWidth: true
                            spacing: 2
                            PlainLabel {
                                width: parent.width
                                text: card.modelData.fullName
                                horizontalAlignment: Text.AlignLeft
                                font.pixelSize: 17
                                font.bold: true
                                elide: Text.ElideRight
                            }
                            Row {
                                width: parent.width
                                spacing: 6
                                visible: card.modelData.employeeNo !== ""
                                SvgIcon { name: "mail"; size: 16; color: "#616161"; anchors.verticalCenter: parent.verticalCenter }
                                PlainLabel {
                                    width: Math.min(implicitWidth, parent.width - 22)
                                    text: card.modelData.employeeNo
                                    color: "#616161"
                                    font.pixelSize: 14
                                    elide: Text.ElideRight
                                }
                            }
                            Label {
                                visible: card.modelData.employeeNo === ""
                                text: Tr.t("name_lookup_no_email")
                                color: "#9E9E9E"
                                font.italic: true
                                font.pixelSize: 14
                            }
                        }
                        SvgIcon { name: "chevron_right"; color: "#9E9E9E"; mirror: Tr.rightToLeft }
                    }
                    onClicked: chooser.choose(modelData.index)
                }
            }
        }

        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: "#E0E0E0" }

        Column {
            Layout.fillWidth: true
            Layout.margins: 12
            spacing: 8
            Button {
                objectName: chooser.searchAllMode ? "backToMatchesButton" : "searchAllButton"
                anchors.horizontalCenter: parent.horizontalCenter
                flat: true
                text: chooser.searchAllMode ? Tr.t("name_lookup_back_to_matches") : Tr.t("name_lookup_search_all")
                onClicked: chooser.searchAllMode ? chooser.backToMatches() : chooser.searchAll()
            }
            KtrButton {
                objectName: "scanAgainButton"
                width: parent.width
                text: Tr.t("name_lookup_scan_again")
                backgroundColor: "black"
                foregroundColor: "white"
                onClicked: chooser.close()
            }
        }
    }
}
