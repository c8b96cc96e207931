import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Keltrin
import "qrc:/keltrin/ui_kit"

// The recent activities beside a mode screen's banner: five cards a row, newest first; a tap
// opens the activity in a dialog (a group passage lists its members). Every decision is
// ActivityHistoryGridState's.
Item {
    id: root
    objectName: "activityHistoryGrid"
    property int mode: 0
    property bool embedded: true

    ActivityHistoryGridState {
        id: grid
        mode: root.mode
    }

    ColumnLayout {
        anchors.centerIn: parent
        visible: grid.isLoading && grid.cards.length === 0
        BusyIndicator { Layout.alignment: Qt.AlignHCenter; running: parent.visible }
        Label { Layout.alignment: Qt.AlignHCenter; text: Tr.t("loading_activity_history_") }
    }
    ColumnLayout {
        objectName: "gridEmpty"
        anchors.centerIn: parent
        visible: !grid.isLoading && grid.cards.length === 0
        SvgIcon { Layout.alignment: Qt.AlignHCenter; name: "history"; color: Theme.grey; size: 48 }
        Label { Layout.alignment: Qt.AlignHCenter; text: Tr.t("no_activity_history_found") }
    }

    GridView {
        id: view
        objectName: "activityGrid"
        anchors.fill: parent
        anchors.margins: 4
        clip: true
        visible: grid.cards.length > 0
        cellWidth: width / 5
        cellHeight: cellWidth / 0.78
        model: grid.cards.length + (grid.hasMore && !grid.isLoading ? 1 : 0)
        onAtYEndChanged: if (atYEnd && contentHeight > height) grid.reachedEnd()
        delegate: Item {
            id: cell
            required property int index
            readonly property var card: index < grid.cards.length ? grid.cards[index] : null
            width: view.cellWidth
            height: view.cellHeight
            BusyIndicator {
                anchors.centerIn: parent
                width: 32
                height: 32
                visible: cell.card === null
                running: visible
            }
            Rectangle {
                objectName: "card_" + cell.index
                visible: cell.card !== null
                anchors.fill: parent
                anchors.margins: 4
                radius: 6
                color: "white"
                border.color: "#E0E0E0"
                signal clicked()
                onClicked: root.openDetails(cell.index)
                MouseArea {
                    anchors.fill: parent
                    onClicked: parent.clicked()
                }
                ColumnLayout {
                    anchors.fill: parent
                    anchors.margins: 6
                    spacing: 2
                    Item {
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        visible: cell.card !== null && (grid.displayImages || cell.card.doorChanged)
                        UserPhoto {
                            objectName: "cardPhoto_" + cell.index
                            readonly property bool vehicle: cell.card !== null && cell.card.isVehicle
                            anchors.centerIn: parent
                            visible: cell.card !== null && !cell.card.doorChanged
                            size: Math.min(parent.width, parent.height)
                            circle: true
                            picture: cell.card && !vehicle ? cell.card.picture : null
                            placeholder: vehicle ? "assets/images/car.png" : "assets/images/unknown_user.png"
                            genderFilter: !vehicle && grid.genderFilter
                            gender: cell.card ? cell.card.gender : -1
                            borderColor: cell.card && cell.card.verification ? "#9CC2E5" : "white"
                            borderWidth: 3
                            shadow: false
                        }
                        Rectangle {
                            anchors.centerIn: parent
                            visible: cell.card !== null && cell.card.doorChanged
                            width: Math.min(parent.width, parent.height)
                            height: width
                            radius: width / 2
                            color: "#FF8A5F"
                            SvgIcon { anchors.centerIn: parent; name: "sliding_door"; color: "black"; size: parent.width * 0.6 }
                        }
                    }
                    PlainLabel {
                        objectName: "cardName_" + cell.index
                        Layout.fillWidth: true
                        text: cell.card ? cell.card.name : ""
                        font.pixelSize: 12
                        font.bold: true
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                    }
                    Label {
                        objectName: "cardTime"
                        Layout.fillWidth: true
                        text: cell.card ? cell.card.time : ""
                        font.pixelSize: 11
                        horizontalAlignment: Text.AlignHCenter
                    }
                    Label {
                        objectName: "cardDate_" + cell.index
                        Layout.fillWidth: true
                        text: cell.card ? cell.card.date : ""
                        font.pixelSize: 11
                        horizontalAlignment: Text.AlignHCenter
                    }
                }
                // Anchored rather than placed, so that a right-to-left layout puts it in the
                // opposite corner from the status badge, as a left-to-right one does.
                Rectangle {
                    objectName: "cardDirection_" + cell.index
                    visible: cell.card !== null && cell.card.showDirection
                    anchors.left: parent.left
                    anchors.top: parent.top
                    anchors.margins: 4
                    width: 24
                    height: 24
                    radius: 12
                    color: cell.card && cell.card.entry ? "#4CAF50" : "#FFF176"
                    SvgIcon {
                        anchors.centerIn: parent
                        name: cell.card && cell.card.entry ? "chevron_right" : "chevron_left"
                        color: "black"
                        size: 18
                    }
                }
                Rectangle {
                    objectName: "cardBadge_" + cell.index
                    readonly property string badge: cell.card ? cell.card.badge : ""
                    visible: badge.length > 0
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.margins: 4
                    width: 24
                    height: 24
                    radius: 12
                    color: badge === "granted" ? Theme.validColorPair().background
                         : badge === "unknown" ? Theme.unknownUserColorPair().background
                         : Theme.invalidColorPair().background
                    readonly property color ink: badge === "granted" ? Theme.validColorPair().foreground
                         : badge === "unknown" ? Theme.unknownUserColorPair().foreground
                         : Theme.invalidColorPair().foreground
                    Label {
                        anchors.centerIn: parent
                        visible: parent.badge === "unknown"
                        text: "?"
                        font.bold: true
                        color: parent.ink
                    }
                    SvgIcon {
                        anchors.centerIn: parent
                        visible: parent.badge !== "unknown"
                        name: parent.badge === "granted" ? "check_circle" : "cancel"
                        color: parent.ink
                        size: 20
                    }
                }
            }
        }
    }

    // A card opens its activity: a group passage lists its members, anything else is shown by the
    // validation screen's page inside the dialog. A tap on a member closes the list and opens that
    // member's own view in a new dialog.
    function openDetails(index) {
        const details = grid.details(index)
        if (details.group === true) {
            groupDialog.details = details
            groupDialog.open()
        } else if (details.view !== undefined) {
            openSingleView(details.view)
        }
    }
    function openSingleView(view) {
        singleViewDialog.createObject(root, { view: view }).open()
    }

    // The dialogs are the grid's own: each is made as the grid's child and goes with it, rather
    // than with the window's overlay they are shown in. One that outlived the grid would still
    // take a press beside it after the grid's screen had gone, and its closing would then run
    // on what that screen had left behind. While the grid is hidden (another page over its
    // screen) none stays open over the other page.
    signal closeDialogs()
    onVisibleChanged: if (!visible) closeDialogs()
    onCloseDialogs: groupDialog.close()

    Dialog {
        id: groupDialog
        objectName: "activityGroupDialog"
        property var details: ({})
        parent: Overlay.overlay
        modal: true
        closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape
        width: parent ? parent.width : 400
        height: parent ? parent.height * 0.85 : 400
        anchors.centerIn: parent
        // The style keeps a top padding of its own for a title; these dialogs have none.
        padding: 0
        topPadding: 0
        contentItem: Item {
            objectName: "activityGroupView"
            ColumnLayout {
                anchors.fill: parent
                spacing: 0
                Rectangle {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 72
                    color: groupDialog.details.granted ? "#4CAF50" : "#F44336"
                    ColumnLayout {
                        anchors.centerIn: parent
                        Label { objectName: "groupTitle"; Layout.alignment: Qt.AlignHCenter; text: groupDialog.details.title || ""; color: "white"; font.pixelSize: 20; font.bold: true }
                        Label { Layout.alignment: Qt.AlignHCenter; text: groupDialog.details.groupTime || ""; color: "white" }
                    }
                }
                ListView {
                    objectName: "groupMembers"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    model: groupDialog.details.members || []
                    delegate: ItemDelegate {
                        required property var modelData
                        required property int index
                        objectName: "groupMember_" + index
                        width: ListView.view.width
                        onClicked: {
                            const view = modelData.view
                            groupDialog.close()
                            root.openSingleView(view)
                        }
                        contentItem: RowLayout {
                            UserPhoto { Layout.preferredWidth: 48; Layout.preferredHeight: 48; size: 48; picture: modelData.picture; shadow: false }
                            // The labels take the column's width, so that the column fills the row
                            // whatever the names' lengths and every row's mark stands at its end.
                            ColumnLayout {
                                Layout.fillWidth: true
                                PlainLabel {
                                    objectName: "groupMemberName_" + index
                                    Layout.fillWidth: true
                                    text: modelData.name
                                    font.bold: true
                                    elide: Text.ElideRight
                                }
                                PlainLabel { Layout.fillWidth: true; text: modelData.badge; elide: Text.ElideRight }
                            }
                            SvgIcon {
                                objectName: "groupMemberMark_" + index
                                name: groupDialog.details.granted ? "check_circle" : "cancel"
                                color: groupDialog.details.granted ? "#4CAF50" : "#F44336"
                                size: 28
                            }
                        }
                    }
                }
            }
            ToolButton {
                objectName: "groupDialogClose"
                anchors.top: parent.top
                anchors.right: parent.right
                icon.source: Theme.iconUrl("close", "white")
                icon.color: "white"
                onClicked: groupDialog.close()
            }
        }
    }

    // One activity as the validation screen shows it from the history, in a dialog of its own
    // that goes once closed, or with the grid.
    Component {
        id: singleViewDialog
        Dialog {
            id: single
            objectName: "activitySingleDialog"
            property var view
            parent: Overlay.overlay
            modal: true
            closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape
            width: parent ? parent.width : 400
            height: parent ? parent.height * 0.85 : 400
            anchors.centerIn: parent
            padding: 0
            topPadding: 0
            onClosed: destroy(300)
            Connections {
                target: root
                function onCloseDialogs() { single.close() }
            }
            contentItem: Item {
                objectName: "activitySingleView"
                // The page is made with its record: a Loader hands its properties over only once
                // the page's bindings have made a state, and a state made without a record is a
                // result screen with nothing to show, which leaves at once and takes the reading
                // screen under the grid with it (and takes that screen's reads meanwhile).
                Item {
                    id: page
                    anchors.fill: parent
                    property Item item: null
                    Component.onCompleted: item = Qt.createComponent(grid.singleViewComponent).createObject(page, {
                        embeddedArguments: single.view,
                        width: Qt.binding(() => page.width),
                        height: Qt.binding(() => page.height)
                    })
                }
                // Over the result, in its text colour.
                ToolButton {
                    objectName: "singleDialogClose"
                    readonly property var shown: page.item ? page.item.validation.view : undefined
                    readonly property color ink: shown && shown.foreground !== undefined ? shown.foreground : "black"
                    anchors.top: parent.top
                    anchors.right: parent.right
                    icon.source: Theme.iconUrl("close", ink)
                    icon.color: ink
                    onClicked: single.close()
                }
            }
        }
    }
}
