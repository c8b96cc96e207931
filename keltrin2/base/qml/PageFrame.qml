import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Keltrin
import "qrc:/keltrin/ui_kit"

// The frame every page builds with (the page base's scaffold, app bar and drawers). A page gives
// its state and title and puts its body inside:
//
//   PageFrame {
//       pageState: EntryExitPageState {}
//       title: Tr.t("entry_exit")
//       Banner { anchors.fill: parent; ... }     // the body fills the room the frame leaves
//   }
//
// Everything it decides comes from PageFrameState (the frame's rules in C++): the leading
// button, the action row, the options bar under the body, the side drawer's content by drawer
// mode. The last-sync notice runs along the bottom while it is due. The drawers open under the
// app bar, so that the drawer button (a menu icon that turns into an arrow) stays within reach.
// A page's bottom bar, if any, is its `footer`.
Page {
    id: root

    // The page's state; the frame keeps its size current.
    property PageState pageState: null
    // The title is the page's own `title`, sized by the screen's width (CustomTitleWidget: at most
    // 20 while the screen is wider than high).
    property color titleColor: "white"
    property real titleSize: width * (landscape ? 0.02 : 0.048)
    // The app bar; a page shown inside another screen (a record in a dialog) goes without.
    property bool showAppBar: true
    // A back arrow instead of the drawer button; it runs `backPressed`, else goes back one page.
    property bool showBackArrow: false
    property var onBackPressed: null
    // The page's own leading element and action row, in place of the frame's.
    property bool automaticallyImplyLeading: true
    property Component leading: null
    property Component actions: null
    // A page with its own action row that keeps the frame's connection status after it, where the
    // frame shows one.
    property bool keepsConnectionStatus: false
    property bool drawerEnableOpenDragGesture: true
    // The main menu shows the activity log's entries for it.
    property bool isActivityLogView: false
    // A picture beside the title while the page is wider than high (a wide logo, the direction,
    // a mode's banner): a banner file shown in the operator's language. The title then keeps a
    // box of `titleBoxShare` of the width and the picture a box of `appBarPictureShare`, fitted
    // to the bar's height: centred in the room left, which a spacer as wide as the title's box
    // balances, or right after the title.
    property string appBarPicture: ""
    property real titleBoxShare: 0.15
    // A title too long for its box beside a picture (a long title, another language) goes on over
    // more lines, in a smaller size where the bar's height needs it, rather than growing the box or
    // losing its end.
    readonly property real titleBoxWidth: width * titleBoxShare
    property real appBarPictureShare: 0.4
    property bool appBarPictureCentred: true
    readonly property bool showsAppBarPicture: landscape && appBarPicture !== ""
    property var drawerTiles: pageState ? pageState.drawerTiles : []

    // The page's body.
    default property alias content: body.data

    readonly property alias frameState: frame
    readonly property bool landscape: width > height
    readonly property bool drawersOpen: sideDrawer.visible || endDrawer.visible

    function openDrawer() { sideDrawer.open() }
    function closeDrawers() {
        sideDrawer.close()
        endDrawer.close()
    }

    // A drawer lives in the window's overlay, above every page: left open by a page that another
    // page covers, it would lie over that page and take its taps.
    StackView.onStatusChanged: if (StackView.status !== StackView.Active) closeDrawers()
    onVisibleChanged: if (!visible) closeDrawers()

    onWidthChanged: if (pageState) pageState.size = Qt.size(width, height)
    onHeightChanged: if (pageState) pageState.size = Qt.size(width, height)
    onPageStateChanged: if (pageState) pageState.size = Qt.size(width, height)

    PageFrameState {
        id: frame
        page: root.pageState
    }

    header: ToolBar {
        id: appBar
        objectName: "appBar"
        visible: root.showAppBar
        Material.background: "black"
        Material.foreground: "white"
        Material.elevation: 4
        height: 56

        RowLayout {
            anchors.fill: parent
            spacing: 0

            Loader {
                id: leadingLoader
                objectName: "leading"
                Layout.fillHeight: true
                readonly property string kind: frame.leadingElement(root.showBackArrow, root.automaticallyImplyLeading,
                                                                    root.leading !== null)
                sourceComponent: kind === "back" ? backButton : kind === "custom" ? root.leading : drawerButton
                // A badge this page refuses names the way the app bar offers: Back, or the side menu.
                onLoaded: if (root.pageState) root.pageState.leadsWithDrawer = kind === "drawer"
            }
            PageTitle {
                id: pageTitle
                objectName: "pageTitle"
                Layout.fillWidth: !root.showsAppBarPicture
                Layout.preferredWidth: root.showsAppBarPicture ? root.titleBoxWidth : -1
                Layout.fillHeight: root.showsAppBarPicture
                wrapMode: root.showsAppBarPicture ? Text.Wrap : Text.NoWrap
                fontSizeMode: root.showsAppBarPicture ? Text.Fit : Text.FixedSize
                minimumPixelSize: 10
                text: root.title
                color: root.titleColor
                landscape: root.landscape
                requestedSize: root.titleSize
                verticalAlignment: Text.AlignVCenter
            }
            Loader {
                objectName: "appBarPictureBox"
                Layout.fillWidth: true
                Layout.fillHeight: true
                active: root.showsAppBarPicture
                visible: active
                sourceComponent: Item {
                    Image {
                        objectName: "appBarPicture"
                        anchors.horizontalCenter: root.appBarPictureCentred ? parent.horizontalCenter : undefined
                        anchors.left: root.appBarPictureCentred ? undefined : parent.left
                        anchors.top: parent.top
                        anchors.bottom: parent.bottom
                        anchors.topMargin: 4
                        anchors.bottomMargin: 4
                        width: root.width * root.appBarPictureShare
                        source: Theme.bannerUrl(root.appBarPicture, Tr.language)
                        fillMode: Image.PreserveAspectFit
                        horizontalAlignment: root.appBarPictureCentred ? Image.AlignHCenter
                                             : (Tr.rightToLeft ? Image.AlignRight : Image.AlignLeft)
                        smooth: true
                    }
                }
            }
            Item {
                Layout.preferredWidth: root.titleBoxWidth
                visible: root.showsAppBarPicture && root.appBarPictureCentred
            }
            Loader {
                objectName: "customActions"
                Layout.fillHeight: true
                active: root.actions !== null
                sourceComponent: root.actions
            }
            Row {
                objectName: "actionRow"
                Layout.fillHeight: true
                visible: root.actions === null || root.keepsConnectionStatus
                Repeater {
                    // The connection status takes its room only once its area has registered it.
                    model: frame.actionElements.filter(element =>
                        (root.actions === null || (root.keepsConnectionStatus && element === "connectionStatus"))
                        && (element !== "connectionStatus" || frame.connectionStatusComponent != ""))
                    delegate: Loader {
                        required property string modelData
                        objectName: "action_" + modelData
                        height: appBar.height
                        sourceComponent: ({
                            occupancyToggle: occupancyToggle, sledStatus: sledButton, ocr: iconAction,
                            mrz: iconAction, barcode: iconAction, search: iconAction, faceRecognition: iconAction,
                            enroll: enrollButton, connectionStatus: connectionStatus,
                            lastScannedPicture: lastScannedPicture, multiUserCount: multiUserCount
                        })[modelData]
                        property string element: modelData
                    }
                }
            }
        }
    }

    // The body, the options bar and the last-sync notice, one under the other.
    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Item {
            id: body
            objectName: "pageBody"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
        }
        // Built only while it is shown: a page wider than high has none, and its buttons and
        // indicators would otherwise be made with every page (the result page after each read).
        Loader {
            objectName: "optionsBar"
            Layout.fillWidth: true
            active: frame.showOptionsBar
            visible: active
            sourceComponent: OptionsBar {
                frame: root.frameState
                landscape: root.landscape
                screenSize: Qt.size(root.width, root.height)
            }
        }
        Rectangle {
            objectName: "lastSyncStrip"
            Layout.fillWidth: true
            visible: root.pageState !== null && root.pageState.notifyLastSync
            implicitHeight: lastSyncText.implicitHeight + 16
            color: Theme.red
            PlainLabel {
                id: lastSyncText
                objectName: "lastSyncText"
                anchors.fill: parent
                anchors.margins: 8
                text: root.pageState ? root.pageState.lastSyncText : ""
                color: "white"
                font.pixelSize: 18
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
        }
    }

    // An open drawer holds the keyboard, so that Escape closes it. A dialog shown over it takes
    // the keyboard and gives it back to the window, not to the drawer, when the window was away
    // as it closed (on X11 each click hands the keyboard through the host's own window first);
    // so whenever the keyboard lands on the page or the window itself while a drawer is open and
    // no popup holds it, the drawer takes it back.
    readonly property Item windowFocusItem: Window.activeFocusItem
    onWindowFocusItemChanged: Qt.callLater(root.keepKeyboardInDrawer)
    function keepKeyboardInDrawer() {
        const drawer = sideDrawer.opened ? sideDrawer : endDrawer.opened ? endDrawer : null
        if (!drawer || !root.visible)
            return
        const overlay = root.Overlay.overlay
        for (let item = root.Window.activeFocusItem; item; item = item.parent) {
            if (item === overlay)
                return
        }
        drawer.forceActiveFocus(Qt.PopupFocusReason)
    }

    // The drawers' scrim over the body: a tap on it closes them.
    Rectangle {
        anchors.fill: parent
        color: "black"
        opacity: 0.54 * Math.max(sideDrawer.position, endDrawer.position)
        visible: opacity > 0
        MouseArea {
            anchors.fill: parent
            onClicked: root.closeDrawers()
        }
    }

    Drawer {
        id: sideDrawer
        objectName: "sideDrawer"
        edge: Tr.rightToLeft ? Qt.RightEdge : Qt.LeftEdge
        y: appBar.height
        width: Math.min(304, root.width * 0.85)
        height: root.height - appBar.height
        modal: false
        dim: false
        closePolicy: Popup.CloseOnEscape
        interactive: root.drawerEnableOpenDragGesture && root.visible
        Material.elevation: 16
        padding: 0
        // The content is built the first time the drawer opens: most pages never open it, and
        // building it with every page (the result page after each read) made each page slower.
        property bool contentWanted: false
        // Each opening starts from the main menu, however the drawer was closed before (the
        // drawer button, Escape, a tap beside it, a choice made in a list, another page): a list
        // left in it would show at the next opening without the password that guards it.
        onAboutToShow: {
            frame.resetDrawer()
            contentWanted = true
        }
        onClosed: frame.resetDrawer()

        Loader {
            id: drawerContent
            objectName: "drawerContent"
            anchors.fill: parent
            active: sideDrawer.contentWanted
            // A registered content, else the stand-in.
            readonly property url registered: frame.drawerComponent
            function load() {
                if (registered == "") sourceComponent = drawerFallback
                else setSource(registered)
            }
            onRegisteredChanged: load()
            Component.onCompleted: load()
            onLoaded: {
                if ("pageState" in item) item.pageState = Qt.binding(() => root.pageState)
                if ("mode" in item) item.mode = Qt.binding(() => root.pageState ? root.pageState.pageMode : 0)
                if ("tiles" in item) item.tiles = Qt.binding(() => root.drawerTiles)
                if ("isActivityLogView" in item) item.isActivityLogView = Qt.binding(() => root.isActivityLogView)
                if ("inDrawer" in item) item.inDrawer = true
            }
            // A picker in the drawer (the door list) closes the drawer once it is done.
            Connections {
                target: drawerContent.item
                ignoreUnknownSignals: true
                function onCloseRequested() { sideDrawer.close() }
            }
        }
    }

    Drawer {
        id: endDrawer
        objectName: "endDrawer"
        edge: Tr.rightToLeft ? Qt.LeftEdge : Qt.RightEdge
        y: appBar.height
        // Three quarters of the screen: the history's cards and grid need the room.
        width: root.width * 0.75
        height: root.height - appBar.height
        modal: false
        dim: false
        closePolicy: Popup.CloseOnEscape
        interactive: false
        Material.elevation: 16
        padding: 0
        // Built anew each time the drawer opens, so the history it shows is the present one.
        property bool contentWanted: false
        onAboutToShow: contentWanted = true
        onClosed: contentWanted = false

        Loader {
            id: endDrawerContent
            objectName: "endDrawerContent"
            anchors.fill: parent
            // The history takes the keyboard as the drawer opens, and Escape closes the drawer as
            // it closes the side drawer: nothing in the history answers the key.
            focus: true
            Keys.onShortcutOverride: event => event.accepted = event.key === Qt.Key_Escape
            Keys.onEscapePressed: endDrawer.close()
            active: endDrawer.contentWanted
            readonly property url registered: frame.endDrawerComponent
            // Made in its drawer form from the start: built for a moment as a page of its own,
            // the history would take the reader out of its scanning mode.
            Component.onCompleted: {
                if (registered == "") sourceComponent = unavailable
                else setSource(registered, {inDrawer: true})
            }
            onLoaded: {
                if ("mode" in item) item.mode = Qt.binding(() => root.pageState ? root.pageState.pageMode : 0)
                if ("inDrawer" in item) item.inDrawer = true
            }
            // A row that opens its details closes the drawer first.
            Connections {
                target: endDrawerContent.item
                ignoreUnknownSignals: true
                function onCloseRequested() { endDrawer.close() }
            }
        }
    }

    // --- The leading elements ---------------------------------------------------------------

    Component {
        id: drawerButton
        ToolButton {
            objectName: "drawerButton"
            width: 56
            height: appBar.height
            contentItem: Item {
                MenuArrowIcon {
                    anchors.centerIn: parent
                    mirrored: Tr.rightToLeft
                    progress: root.drawersOpen ? 1 : 0
                    Behavior on progress { NumberAnimation { duration: 300 } }
                }
            }
            onClicked: {
                const action = frame.pressDrawerButton(sideDrawer.visible, endDrawer.visible)
                if (action === "open") sideDrawer.open()
                else if (action === "close") root.closeDrawers()
            }
        }
    }
    Component {
        id: backButton
        ToolButton {
            objectName: "backButton"
            width: 56
            height: appBar.height
            contentItem: Item {
                SvgIcon {
                    anchors.centerIn: parent
                    name: "arrow_back"
                    color: "white"
                    mirror: Tr.rightToLeft
                }
            }
            onClicked: {
                if (typeof root.onBackPressed === "function") root.onBackPressed()
                else Navigator.pop()
            }
        }
    }

    // --- The action row's elements ------------------------------------------------------------

    Component {
        id: occupancyToggle
        ToolButton {
            objectName: "occupancyToggle"
            height: appBar.height
            ToolTip.visible: hovered
            ToolTip.text: root.pageState && root.pageState.occupancyView ? Tr.t("show_activity") : Tr.t("show_occupancy")
            contentItem: Item {
                implicitWidth: 35
                SvgIcon {
                    anchors.centerIn: parent
                    size: 35
                    color: "white"
                    name: root.pageState && root.pageState.occupancyView ? "history" : "people"
                }
            }
            onClicked: frame.press("occupancyToggle")
        }
    }
    Component {
        id: sledButton
        ToolButton {
            objectName: "sledButton"
            width: root.width * 0.14
            height: appBar.height
            contentItem: Item {
                SvgIcon { anchors.centerIn: parent; size: 42; name: "ic_grabba"; color: frame.sledStatusColor }
            }
            onClicked: frame.press("sledStatus")
        }
    }
    Component {
        id: iconAction
        ToolButton {
            readonly property string element: parent ? parent.element : ""
            height: appBar.height
            contentItem: Item {
                implicitWidth: 28
                SvgIcon {
                    anchors.centerIn: parent
                    size: 28
                    color: "white"
                    name: ({ ocr: "ocr", mrz: "ic_mrz", barcode: "barcode", search: "search",
                             faceRecognition: "face_recognition" })[element] || ""
                }
            }
            onClicked: frame.press(element)
        }
    }
    Component {
        id: enrollButton
        ImageButton {
            objectName: "enrollButton"
            height: appBar.height
            iconName: "ic_enroll_user"
            iconSize: 24
            text: Tr.t("enroll")
            onClicked: frame.press("enroll")
        }
    }
    Component {
        id: connectionStatus
        Loader {
            height: appBar.height
            source: frame.connectionStatusComponent
            onLoaded: {
                if ("size" in item) item.size = Qt.binding(() => Qt.size(root.width, root.height))
                if ("barHeight" in item) item.barHeight = appBar.height
            }
        }
    }
    Component {
        id: lastScannedPicture
        AbstractButton {
            objectName: "lastScannedPicture"
            height: appBar.height
            width: photo.implicitWidth + 16
            enabled: frame.pictureOpensHistory
            UserPhoto {
                id: photo
                anchors.centerIn: parent
                round: true
                roundRadius: 20
                shadow: false
                picture: frame.scannedPicture
                gender: frame.scannedGender
                showImages: frame.displayImages
                genderFilter: frame.genderFilter
            }
            onClicked: {
                const action = frame.pressPicture(sideDrawer.visible, endDrawer.visible)
                if (action === "open") endDrawer.open()
                else if (action === "close") endDrawer.close()
            }
        }
    }
    Component {
        id: multiUserCount
        Loader {
            height: appBar.height
            sourceComponent: frame.multiUserCount > 0 ? countLabel : lastScannedPicture
        }
    }
    Component {
        id: countLabel
        Label {
            objectName: "multiUserCount"
            height: appBar.height
            leftPadding: 16
            rightPadding: 16
            text: frame.multiUserCount
            font.bold: true
            font.pixelSize: root.width * (root.landscape ? 0.035 : 0.07)
            color: frame.multiUsersAllGranted ? Theme.green : Theme.red
            verticalAlignment: Text.AlignVCenter
        }
    }

    // --- The drawers' stand-ins while their areas are not part of the build --------------------

    Component {
        id: drawerFallback
        ColumnLayout {
            spacing: 0
            DrawerHeader {
                Layout.fillWidth: true
                screenHeight: root.height
            }
            Flickable {
                objectName: "drawerTiles"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                contentHeight: tileColumn.height
                boundsBehavior: Flickable.StopAtBounds
                visible: frame.drawerContent === "MainDrawerMenu" || frame.drawerContent === "DemoModeDrawerMenu"

                Column {
                    id: tileColumn
                    width: parent.width
                    Repeater {
                        model: root.drawerTiles
                        delegate: ItemDelegate {
                            required property var modelData
                            objectName: "drawerTile_" + modelData.id
                            width: tileColumn.width
                            contentItem: RowLayout {
                                spacing: 16
                                SvgIcon { name: modelData.icon; color: "black"; size: 24 }
                                Label {
                                    Layout.fillWidth: true
                                    text: modelData.text
                                    color: "black"
                                    font.pixelSize: 15
                                    elide: Text.ElideRight
                                }
                                CheckBox {
                                    objectName: "drawerTileCheck_" + modelData.id
                                    visible: modelData.checkable
                                    checked: modelData.checked
                                    Material.accent: Theme.grey
                                    onClicked: {
                                        checked = Qt.binding(() => modelData.checked)
                                        root.pageState.tapDrawerTile(modelData.id)
                                    }
                                }
                            }
                            onClicked: root.pageState.tapDrawerTile(modelData.id)
                        }
                    }
                }
            }
            Label {
                objectName: "drawerUnavailable"
                Layout.fillWidth: true
                Layout.margins: 16
                visible: frame.drawerContent !== "MainDrawerMenu" && frame.drawerContent !== "DemoModeDrawerMenu"
                text: Tr.t("screen_not_available")
                wrapMode: Text.Wrap
            }
            Item {
                Layout.fillHeight: true
                visible: frame.drawerContent !== "MainDrawerMenu" && frame.drawerContent !== "DemoModeDrawerMenu"
            }
        }
    }
    Component {
        id: unavailable
        ColumnLayout {
            DrawerHeader {
                Layout.fillWidth: true
                screenHeight: root.height
            }
            Label {
                Layout.fillWidth: true
                Layout.margins: 16
                text: Tr.t("screen_not_available")
                wrapMode: Text.Wrap
            }
            Item { Layout.fillHeight: true }
        }
    }
}
