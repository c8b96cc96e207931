import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Keltrin
import "qrc:/keltrin/base"
import "qrc:/keltrin/ui_kit"

// The door chooser of deferred entry/exit: who was read and in which direction, on the
// direction's colour, and the doors into a zone that person may enter, one card each; a tap on a
// card finishes the validation there. In landscape the person stands left of the doors.
PageFrame {
    id: page
    objectName: "deferredDoorSelectorPage"

    pageState: DeferredDoorSelectorPageState { id: chooser }
    title: chooser.title
    showBackArrow: true
    onBackPressed: () => chooser.back()
    drawerEnableOpenDragGesture: false

    // The person: direction, photo, name and badge line.
    Component {
        id: userSection
        ColumnLayout {
            spacing: 8
            PlainLabel {
                objectName: "directionLabel"
                Layout.fillWidth: true
                text: chooser.directionText
                color: chooser.textColor
                font.pixelSize: 28
                font.bold: true
                horizontalAlignment: Text.AlignHCenter
            }
            Item {
                Layout.fillWidth: true
                Layout.preferredHeight: page.height * 0.25
                visible: chooser.displayImages
                UserPhoto {
                    objectName: "userPhoto"
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: parent.height
                    height: parent.height
                    picture: chooser.picture
                    genderFilter: chooser.genderFilter
                    gender: chooser.gender
                    shadow: false
                }
            }
            PlainLabel {
                objectName: "userName"
                Layout.fillWidth: true
                text: chooser.userName
                color: chooser.textColor
                font.pixelSize: 30
                font.bold: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
            PlainLabel {
                objectName: "badgeLine"
                Layout.fillWidth: true
                visible: text.length > 0
                text: chooser.badgeLine
                color: chooser.textColor
                font.pixelSize: 22
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideRight
            }
        }
    }

    // "select_door" over the doors.
    Component {
        id: doorSection
        ColumnLayout {
            spacing: 0
            Label {
                objectName: "selectDoorLabel"
                Layout.fillWidth: true
                Layout.bottomMargin: 8
                text: Tr.t("select_door")
                color: "white"
                font.pixelSize: 16
                font.weight: Font.DemiBold
                horizontalAlignment: page.landscape ? Text.AlignLeft : Text.AlignHCenter
            }
            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 1
                color: Qt.rgba(1, 1, 1, 0.38)
            }
            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true

                BusyIndicator {
                    anchors.centerIn: parent
                    running: !chooser.loaded
                    visible: running
                    Material.accent: "white"
                }
                Column {
                    objectName: "noAccessibleDoors"
                    anchors.centerIn: parent
                    width: parent.width - 32
                    spacing: 12
                    visible: chooser.loaded && chooser.doors.length === 0
                    SvgIcon {
                        anchors.horizontalCenter: parent.horizontalCenter
                        name: "door"
                        size: 64
                        color: Qt.rgba(1, 1, 1, 0.54)
                    }
                    Label {
                        width: parent.width
                        text: Tr.t("no_accessible_doors")
                        color: Qt.rgba(1, 1, 1, 0.7)
                        font.pixelSize: 16
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                    }
                }
                // A reader serves a handful of doors: every card is made at once.
                Flickable {
                    id: doorList
                    objectName: "doorList"
                    anchors.fill: parent
                    anchors.topMargin: 8
                    visible: chooser.loaded && chooser.doors.length > 0
                    clip: true
                    contentHeight: cards.height
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn; width: 8 }

                    Column {
                        id: cards
                        x: 4
                        width: doorList.width - 20
                        spacing: 8
                        Repeater {
                            model: chooser.doors
                            delegate: DoorCard {
                                entry: chooser.entry
                                processing: chooser.processing
                                onClicked: chooser.selectDoor(modelData.id)
                            }
                        }
                    }
                }
            }
        }
    }

    // One door: the direction's icon, the door, the zone it leads into, and the arrow (a spinner
    // while the chosen door's validation runs). The whole card is the tap target.
    component DoorCard: ItemDelegate {
        id: card
        required property var modelData
        property bool entry: true
        property bool processing: false
        objectName: "door_" + modelData.id
        width: parent ? parent.width : implicitWidth
        height: 72
        background: Rectangle {
            radius: 6
            color: card.down ? "#eeeeee" : "white"
            border.color: "#1f000000"
        }
        contentItem: RowLayout {
            spacing: 12
            SvgIcon {
                name: card.entry ? "login" : "logout"
                color: card.entry ? Theme.green : Theme.orange
                size: 28
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                PlainLabel {
                    Layout.fillWidth: true
                    text: card.modelData.name
                    color: "black"
                    font.pixelSize: 16
                    font.weight: Font.DemiBold
                    elide: Text.ElideRight
                    // Mirrored to the right in a right-to-left layout, whatever the name's script.
                    horizontalAlignment: Text.AlignLeft
                }
                PlainLabel {
                    objectName: "zoneLine"
                    Layout.fillWidth: true
                    text: (Tr.rightToLeft ? "\u2190 " : "\u2192 ") + card.modelData.zoneName
                    color: "grey"
                    font.pixelSize: 14
                    elide: Text.ElideRight
                    horizontalAlignment: Text.AlignLeft
                }
            }
            Item {
                Layout.preferredWidth: 24
                Layout.preferredHeight: 24
                SvgIcon {
                    anchors.centerIn: parent
                    visible: !card.processing
                    name: Tr.rightToLeft ? "chevron_left" : "chevron_right"
                    color: "grey"
                }
                BusyIndicator {
                    anchors.fill: parent
                    running: card.processing
                    visible: running
                    padding: 0
                }
            }
        }
    }

    Rectangle {
        objectName: "chooserBody"
        anchors.fill: parent
        color: chooser.modeColor

        // Portrait: the person over the doors.
        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 16
            spacing: 16
            visible: !page.landscape
            Loader {
                Layout.fillWidth: true
                active: !page.landscape
                sourceComponent: userSection
            }
            Loader {
                Layout.fillWidth: true
                Layout.fillHeight: true
                active: !page.landscape
                sourceComponent: doorSection
            }
        }

        // Landscape: the person on the left, centred, a line, the doors on the right.
        RowLayout {
            anchors.fill: parent
            spacing: 0
            visible: page.landscape
            Item {
                Layout.preferredWidth: page.width * (page.width > 900 ? 0.38 : page.width > 600 ? 0.35 : 0.30)
                Layout.fillHeight: true
                Loader {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.margins: 16
                    anchors.verticalCenter: parent.verticalCenter
                    active: page.landscape
                    sourceComponent: userSection
                }
            }
            Rectangle {
                Layout.preferredWidth: 1
                Layout.fillHeight: true
                color: Qt.rgba(1, 1, 1, 0.38)
            }
            Loader {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.margins: 16
                active: page.landscape
                sourceComponent: doorSection
            }
        }
    }
}
