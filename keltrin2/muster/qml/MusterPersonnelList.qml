import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Keltrin
import "qrc:/keltrin/ui_kit"

// One muster list (missing or scanned): a spinner while its first page loads, its message when
// it is empty, else its rows with a spinner row at the end while more may follow; reaching the
// end fetches the next page. Missing rows are swiped to safe in portrait (when the profile
// allows it) and dragged onto the scanned list in landscape, which then takes them.
Item {
    id: root

    property var state: null
    property bool missingList: true
    property bool active: true
    property real pictureSize: 64
    property real screenWidth: 800
    property bool landscape: false
    property real minimumEmptyHeight: 0
    // Where a dragged row's image travels (the page).
    property Item dragLayer: null

    readonly property var listModel: state ? (missingList ? state.missingModel : state.scannedModel) : null
    readonly property bool loading: state ? (missingList ? state.missingLoading : state.scannedLoading) : true
    readonly property bool hasMore: state ? (missingList ? state.hasMoreMissing : state.hasMoreScanned) : false
    readonly property int rowCount: listModel ? listModel.count : 0
    readonly property bool swipe: missingList && !landscape && state !== null && state.swipeToMuster
    readonly property bool draggable: missingList && landscape && dragLayer !== null

    function loadMore() {
        if (!root.visible || !root.active || !root.state) return
        if (root.missingList) root.state.loadMoreMissing()
        else root.state.loadMoreScanned()
    }
    function open(index) {
        if (root.missingList) root.state.openMissing(index)
        else root.state.openScanned(index)
    }

    Column {
        objectName: root.objectName + "Empty"
        visible: root.rowCount === 0
        width: parent.width
        height: Math.max(implicitHeight, root.minimumEmptyHeight)
        LoadingPlaceholder {
            objectName: root.objectName + "Loading"
            visible: root.loading
            width: parent.width
        }
        MessagePlaceholder {
            objectName: root.objectName + "Message"
            visible: !root.loading
            width: parent.width
            text: root.missingList ? Tr.t("all_personnel_accounted_for") : Tr.t("no_users_found")
        }
    }

    ListView {
        id: list
        objectName: root.objectName + "View"
        anchors.fill: parent
        visible: root.rowCount > 0
        clip: true
        model: root.active ? root.listModel : null
        boundsBehavior: Flickable.DragAndOvershootBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn; width: 8 }
        onAtYEndChanged: if (atYEnd && root.hasMore && count > 0) Qt.callLater(root.loadMore)
        footer: Item {
            width: list.width
            height: root.hasMore ? 64 : 0
            LoadingPlaceholder {
                objectName: root.objectName + "MoreLoading"
                anchors.fill: parent
                visible: root.hasMore
            }
        }

        delegate: Item {
            id: rowItem
            required property int index
            required property var model
            objectName: (root.missingList ? "missingRow_" : "scannedRow_") + model.userId
            width: list.width
            height: loader.item ? loader.item.implicitHeight : 56

            Component {
                id: tileComponent
                UserListTile {
                    width: rowItem.width
                    index: rowItem.index
                    name: rowItem.model.name
                    lines: rowItem.model.lines
                    customLine: rowItem.model.customLine
                    customLineSize: rowItem.model.customLineSize
                    customLineAlignment: root.state ? root.state.customLineAlignment : Text.AlignHCenter
                    picture: rowItem.model.picture
                    userId: rowItem.model.userId
                    lookUpPicture: rowItem.model.lookUpPicture
                    gender: rowItem.model.gender
                    pictureWidth: root.pictureSize
                    screenWidth: root.screenWidth
                    textFont: Qt.font({ pixelSize: 18, bold: true })
                    onClicked: root.open(rowItem.index)
                }
            }
            Component {
                id: swipeComponent
                SwipeRow {
                    width: rowItem.width
                    implicitHeight: row ? row.implicitHeight : 56
                    actionColor: Theme.green
                    iconName: "ic_safe"
                    tappable: true
                    onClicked: root.open(rowItem.index)
                    row: UserListTile {
                        width: rowItem.width
                        index: rowItem.index
                        name: rowItem.model.name
                        lines: rowItem.model.lines
                        customLine: rowItem.model.customLine
                        customLineSize: rowItem.model.customLineSize
                        customLineAlignment: root.state ? root.state.customLineAlignment : Text.AlignHCenter
                        picture: rowItem.model.picture
                        userId: rowItem.model.userId
                        lookUpPicture: rowItem.model.lookUpPicture
                        gender: rowItem.model.gender
                        pictureWidth: root.pictureSize
                        screenWidth: root.screenWidth
                        textFont: Qt.font({ pixelSize: 18, bold: true })
                    }
                    onDismissed: root.state.swipeToSafe(rowItem.index)
                }
            }
            Loader {
                id: loader
                width: parent.width
                sourceComponent: root.swipe ? swipeComponent : tileComponent
            }

            // Landscape: a long press picks the person up; the scanned list takes them.
            MouseArea {
                id: picker
                anchors.fill: parent
                enabled: root.draggable
                visible: enabled
                pressAndHoldInterval: 300
                property bool held: false
                drag.target: held ? proxy : undefined
                onPressAndHold: mouse => {
                    const point = mapToItem(root.dragLayer, mouse.x, mouse.y)
                    proxy.x = point.x - mouse.x * proxy.width / rowItem.width
                    proxy.y = point.y - mouse.y
                    held = true
                }
                onReleased: {
                    if (held && proxy.Drag.target) proxy.Drag.drop()
                    held = false
                }
                onCanceled: held = false
                onClicked: root.open(rowItem.index)
            }
            Rectangle {
                anchors.fill: parent
                visible: picker.held
                color: "grey"
                opacity: 0.2
            }
            Item {
                id: proxy
                objectName: "dragProxy"
                parent: picker.held ? root.dragLayer : rowItem
                visible: picker.held
                width: root.screenWidth * 0.4
                height: proxyTile.implicitHeight
                z: 100
                property int missingIndex: rowItem.index
                Drag.active: picker.held
                Drag.keys: ["musterPerson"]
                Drag.source: proxy
                Drag.hotSpot.x: width / 2
                Drag.hotSpot.y: height / 2
                Rectangle {
                    anchors.fill: parent
                    anchors.margins: -2
                    color: "#40000000"
                    radius: 4
                }
                UserListTile {
                    id: proxyTile
                    width: parent.width
                    index: rowItem.index
                    name: rowItem.model.name
                    lines: rowItem.model.lines
                    picture: rowItem.model.picture
                    userId: rowItem.model.userId
                    lookUpPicture: rowItem.model.lookUpPicture
                    gender: rowItem.model.gender
                    pictureWidth: root.pictureSize
                    screenWidth: root.screenWidth
                    tileColor: "white"
                }
            }
        }
    }

    // Landscape: the scanned list takes a person dropped on it, at once and without undo.
    DropArea {
        id: drop
        objectName: root.objectName + "Drop"
        anchors.fill: parent
        enabled: !root.missingList && root.landscape
        keys: ["musterPerson"]
        onDropped: event => {
            if (event.source && event.source.missingIndex !== undefined) {
                root.state.dropOnScanned(event.source.missingIndex)
                event.accept()
            }
        }
        Rectangle {
            anchors.fill: parent
            visible: drop.containsDrag
            color: Theme.green
            opacity: 0.1
        }
    }
}
