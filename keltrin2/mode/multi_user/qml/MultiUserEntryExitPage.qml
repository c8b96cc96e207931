import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Keltrin
import "qrc:/keltrin/base"
import "qrc:/keltrin/ui_kit"

// The group screen: everyone who passes together is scanned into the list, each row in the
// colours of the person's own result, the newest on top (under a vehicle's driver); the group is
// then submitted, denied or abandoned, and its result shows until the display time ends.
// Portrait: the mode banner while the list is empty, then the group view (vehicle card, prompt
// or result banner, list, buttons or time). Landscape: the banner on the left, the group on the
// right as a grid of tiles.
PageFrame {
    id: page
    objectName: "multiUserEntryExitPage"

    // The route's page property: Mode as a number (multiEntry 8, vehicleEntry 16, vehicleExit 17).
    property int mode: 8

    pageState: MultiUserEntryExitPageState {
        id: group
        groupMode: page.mode
    }
    title: group.title
    showBackArrow: group.vehicleGroup
    onBackPressed: () => group.onBackPressed()
    drawerEnableOpenDragGesture: !group.validated
    // No drawer once the group is decided.
    leading: group.validated && !group.vehicleGroup ? noLeading : null

    // The state's ButtonTag values.
    readonly property int button_submit: 1
    readonly property int button_back: 2
    readonly property int button_cancel: 3
    readonly property int button_cancelled: 4
    readonly property int button_deny: 5
    readonly property int button_denied: 6

    readonly property var bannerColors: Theme.bannerColorPair(group.entryDirection)
    readonly property bool empty: group.count === 0

    // Once the tap has been handled: the view it landed on goes with the result, and a handler
    // whose item has gone from the window cannot finish with the tap.
    function endResultAfterTap() { Qt.callLater(group.handleTapOnScreen) }

    Component {
        id: noLeading
        Item { implicitWidth: 16 }
    }

    Component {
        id: modeBanner
        Banner {
            objectName: "multiUserBanner"
            screenSize: Qt.size(page.width, page.height)
            prompt: group.groupScanPrompt
            logoFile: group.bannerLogo
            useCustomLogo: group.useCustomLogo
            customLogo: group.customLogo
            logoHeight: group.logoHeight
            backgroundColor: page.bannerColors.background
            textColor: page.bannerColors.foreground
            scanDisabled: group.scanDisabled
            mode: group.recordMode
            showAlarmButton: group.alarmButtonShown
            lineUnderLogo: doorLine
            onTapped: group.tapBanner()
            onAlarmPressed: group.pressAlarm(group.recordMode)
        }
    }

    Component {
        id: doorLine
        DoorLine {
            objectName: "doorLine"
            textFont: Qt.font({ pixelSize: page.width * (page.landscape ? 0.02 : 0.06), bold: true })
        }
    }

    // Portrait.
    Loader {
        anchors.fill: parent
        active: !page.landscape
        visible: active
        sourceComponent: page.empty && !group.vehicleGroup ? modeBanner : groupView
    }

    // Landscape.
    RowLayout {
        anchors.fill: parent
        spacing: 0
        visible: page.landscape
        Loader {
            Layout.preferredWidth: page.width * 0.4
            Layout.fillHeight: true
            active: page.landscape
            sourceComponent: modeBanner
        }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Label {
                objectName: "noUsersText"
                anchors.centerIn: parent
                visible: page.landscape && page.empty
                text: Tr.t("no_users_scanned_yet")
                font.pixelSize: 20
                font.bold: true
            }
            Loader {
                anchors.fill: parent
                active: page.landscape && !page.empty
                sourceComponent: groupView
            }
        }
    }

    Component {
        id: groupView
        Rectangle {
            color: "white"
            ColumnLayout {
                anchors.fill: parent
                spacing: 0
                VehicleDetails {
                    objectName: "vehicleCard"
                    Layout.fillWidth: true
                    visible: group.hasVehicle
                    foregroundColor: group.vehicleForeground
                    backgroundColor: group.vehicleBackground
                    licensePlate: group.licensePlate
                    vehicleType: group.vehicleTypeName
                    company: group.companyName
                }
                AnimatedTextBox {
                    objectName: "groupPrompt"
                    Layout.fillWidth: true
                    visible: !group.validated && !page.landscape
                    text: Tr.t("present_badges_")
                    textColor: page.bannerColors.foreground
                    backgroundColor: page.bannerColors.background
                }
                Repeater {
                    model: group.bannerBands
                    Rectangle {
                        required property var modelData
                        required property int index
                        objectName: "groupBand_" + index
                        Layout.fillWidth: true
                        implicitHeight: bandText.implicitHeight + 16
                        color: modelData.background
                        property alias text: bandText.text
                        Label {
                            id: bandText
                            anchors.centerIn: parent
                            width: parent.width - 16
                            horizontalAlignment: Text.AlignHCenter
                            text: modelData.text
                            color: modelData.foreground
                            font.pixelSize: modelData.fontSize
                            font.bold: true
                            wrapMode: Text.Wrap
                        }
                    }
                }
                Loader {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    sourceComponent: page.landscape ? usersGrid : usersList
                }
                Loader {
                    Layout.fillWidth: true
                    sourceComponent: group.validated ? timestampBand : (group.confirmation === "" ? buttonsBar : null)
                }
            }
            TapHandler {
                enabled: group.validated && !page.landscape
                onTapped: page.endResultAfterTap()
            }
        }
    }

    Component {
        id: usersList
        ListView {
            id: list
            objectName: "groupList"
            clip: true
            boundsBehavior: Flickable.DragAndOvershootBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
            model: group.rows
            interactive: true
            // The list takes presses to scroll, so a tap on it after the submission is its own to
            // hand on; the result ends once, whichever of the two hears it first.
            TapHandler {
                enabled: group.validated
                onTapped: page.endResultAfterTap()
            }
            delegate: Column {
                id: entry
                required property var model
                required property int index
                width: list.width
                opacity: group.highlightIndex === index ? blink.value : 1
                SwipeRow {
                    objectName: "groupRow_" + entry.index
                    width: entry.width
                    // After a submission the rows take no touches of their own: a tap is the list's.
                    swipe.enabled: !group.validated && !group.submitting && !entry.model.isDriver
                    hoverEnabled: false
                    directions: "both"
                    row: UserListTile {
                        width: entry.width
                        name: entry.model.name
                        elideName: true
                        lines: [entry.model.idLine]
                        textFont: Qt.font({ pixelSize: 18, bold: true })
                        // The status line under the identifier is the smaller one.
                        PlainLabel {
                            objectName: "groupRowStatus_" + entry.index
                            Layout.fillWidth: true
                            visible: entry.model.showStatus
                            text: entry.model.statusText
                            font.pixelSize: 16
                            font.bold: true
                            horizontalAlignment: Text.AlignLeft
                            elide: Text.ElideRight
                        }
                        // Opaque on the group's white ground, as the tiles are.
                        tileColor: Qt.tint("white", entry.model.background)
                        picture: entry.model.picture
                        gender: entry.model.gender
                        pictureWidth: page.width * 0.2
                        screenWidth: page.width
                        Material.foreground: entry.model.foreground
                    }
                    onDismissed: group.removeUser(entry.index)
                }
                Rectangle { width: entry.width; height: 1; color: "white" }
            }
        }
    }

    Component {
        id: usersGrid
        GridView {
            id: grid
            objectName: "groupGrid"
            clip: true
            readonly property real side: (page.width * 0.6 - 48) / 3
            // Each cell holds its tile at its end, after a gap of 12 (mirrored in a right-to-left
            // layout), and the last 12 of the width are left to the scroll bar: the view counts
            // whole cells in its width, and three cells plus a margin of the view's own would
            // need all of it, which a width a fraction short of 0.6 of the page's (as most window
            // sizes give) does not leave.
            cellWidth: side + 12
            cellHeight: side + 12
            topMargin: 12
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
            model: group.rows
            delegate: Item {
                id: cell
                required property var model
                required property int index
                width: grid.cellWidth
                height: grid.cellHeight
                Item {
                    id: tile
                    readonly property var model: cell.model
                    readonly property int index: cell.index
                    anchors.right: parent.right
                    width: grid.side
                    height: grid.side
                    opacity: group.highlightIndex === index ? blink.value : 1
                    SwipeRow {
                        objectName: "groupTile_" + tile.index
                        anchors.fill: parent
                        swipe.enabled: !group.validated && !group.submitting && !tile.model.isDriver
                        hoverEnabled: false
                        row: Rectangle {
                            id: tileFace
                            width: tile.width
                            height: tile.height
                            implicitHeight: tile.height
                            radius: 10
                            // The row's translucent shade and line as they show on the group's white
                            // ground (a border is drawn beside the fill, not over it), drawn opaque:
                            // Qt's software rasterizer blends a translucent fill as tall as a tile on
                            // its thread pool, and the frame waits for threads that a loaded machine
                            // may not run for milliseconds.
                            color: Qt.tint("white", tile.model.background)
                            border.color: Qt.tint("white", "#33000000")
                            ColumnLayout {
                                anchors.fill: parent
                                anchors.margins: 6
                                spacing: 2
                                UserPhoto {
                                    Layout.alignment: Qt.AlignHCenter
                                    size: grid.side * 0.4
                                    Layout.preferredWidth: implicitWidth
                                    Layout.preferredHeight: implicitHeight
                                    round: true
                                    backdrop: tileFace.color
                                    picture: tile.model.picture
                                    gender: tile.model.gender
                                    placeholder: "assets/images/unknown_user.png"
                                }
                                PlainLabel {
                                    Layout.fillWidth: true
                                    text: tile.model.name
                                    color: tile.model.foreground
                                    font.pixelSize: 14
                                    font.bold: true
                                    elide: Text.ElideRight
                                    horizontalAlignment: Text.AlignHCenter
                                }
                                PlainLabel {
                                    Layout.fillWidth: true
                                    text: tile.model.gridIdLine
                                    color: tile.model.foreground
                                    font.pixelSize: 12
                                    elide: Text.ElideRight
                                    horizontalAlignment: Text.AlignHCenter
                                }
                                PlainLabel {
                                    Layout.fillWidth: true
                                    text: tile.model.statusText
                                    color: tile.model.foreground
                                    font.pixelSize: 12
                                    font.bold: true
                                    wrapMode: Text.Wrap
                                    maximumLineCount: 2
                                    elide: Text.ElideRight
                                    horizontalAlignment: Text.AlignHCenter
                                }
                            }
                        }
                        onDismissed: group.removeUser(tile.index)
                    }
                }
            }
        }
    }

    // The duplicate's blink: five rounds of 50 ms between 0.3 and 1.
    SequentialAnimation {
        id: blinkAnimation
        running: group.highlightIndex >= 0
        loops: 5
        NumberAnimation { target: blink; property: "value"; from: 0.3; to: 1.0; duration: 25 }
        NumberAnimation { target: blink; property: "value"; from: 1.0; to: 0.3; duration: 25 }
    }
    QtObject {
        id: blink
        property real value: 1
    }

    Component {
        id: buttonsBar
        Rectangle {
            // The group's actions: the snack bar of a swiped-off member stands above them.
            readonly property bool toastStaysClear: true
            color: "white"
            implicitHeight: buttons.implicitHeight + 16
            RowLayout {
                id: buttons
                anchors.fill: parent
                anchors.margins: 8
                spacing: 8
                Button {
                    objectName: "denyButton"
                    Layout.fillWidth: true
                    visible: !group.vehicleGroup
                    enabled: !group.submitting
                    text: Tr.t("deny")
                    Material.background: Theme.red
                    Material.foreground: "black"
                    onClicked: group.onButtonPressed(page.button_deny)
                }
                Button {
                    objectName: "cancelButton"
                    Layout.fillWidth: true
                    enabled: !group.submitting
                    text: Tr.t("cancel")
                    Material.background: "black"
                    Material.foreground: "white"
                    onClicked: group.onButtonPressed(page.button_cancel)
                }
                Button {
                    objectName: "submitButton"
                    Layout.fillWidth: true
                    enabled: !group.submitting
                    text: Tr.t("submit")
                    Material.background: "#BDBDBD"
                    Material.foreground: "black"
                    onClicked: group.onButtonPressed(page.button_submit)
                }
            }
        }
    }

    Component {
        id: timestampBand
        Rectangle {
            color: group.groupBackground
            implicitHeight: 56
            Label {
                objectName: "accessTimeText"
                anchors.fill: parent
                anchors.margins: 8
                text: group.accessTimeText
                color: group.groupForeground
                font.pixelSize: 28
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: 16
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
        }
    }

    // Hidden while it holds nothing (landscape once the confirmation is gone): an emptied Loader
    // keeps the height of what it held, and the page would keep a blank strip for it.
    footer: Loader {
        visible: item !== null
        sourceComponent: group.confirmation !== "" ? confirmBar
                         : (page.landscape ? null : optionsBar)
    }

    Component {
        id: confirmBar
        Rectangle {
            objectName: group.confirmation === "deny" ? "denyConfirmation" : "cancelConfirmation"
            readonly property bool deny: group.confirmation === "deny"
            readonly property bool toastStaysClear: true
            color: deny ? Theme.red : "black"
            implicitHeight: confirmColumn.implicitHeight + 16
            ColumnLayout {
                id: confirmColumn
                anchors.fill: parent
                anchors.margins: 8
                Button {
                    objectName: "confirmBackButton"
                    Layout.fillWidth: true
                    text: Tr.t("back")
                    Material.background: Theme.blue
                    Material.foreground: "white"
                    onClicked: group.onButtonPressed(page.button_back)
                }
                Button {
                    objectName: parent.parent.deny ? "confirmDenyButton" : "confirmCancelButton"
                    Layout.fillWidth: true
                    flat: true
                    Material.background: parent.parent.deny ? Theme.red : "black"
                    contentItem: Label {
                        text: Tr.t(confirmColumn.parent.deny ? "click_here_to_confirm_deny" : "click_here_to_confirm_cancel")
                        color: "white"
                        font.pixelSize: 28
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        wrapMode: Text.Wrap
                    }
                    onClicked: group.onButtonPressed(confirmColumn.parent.deny ? page.button_denied
                                                                                : page.button_cancelled)
                }
            }
        }
    }

    Component {
        id: optionsBar
        OptionsBar {
            objectName: "multiUserOptionsBar"
            frame: page.frameState
            landscape: page.landscape
            screenSize: Qt.size(page.width, page.height)
            color: group.validated ? group.groupBackground
                   : (page.empty ? "white" : page.bannerColors.background)
            iconColor: !page.empty && group.entryDirection ? "white" : "black"
            fromMultiEntryValidationPage: !page.empty
        }
    }
}
