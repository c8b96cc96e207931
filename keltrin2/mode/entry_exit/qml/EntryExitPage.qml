import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Keltrin
import "qrc:/keltrin/base"
import "qrc:/keltrin/ui_kit"

// The entry/exit mode screen: the mode banner (logo, scan prompt, current door) in the colours of
// the direction the next read is recorded in; a tap on it toggles the direction when the profile
// lets the operator choose. In landscape the activity list stands beside the banner once its
// area is part of the build.
PageFrame {
    id: page
    objectName: "entryExitPage"

    // The route's page property: "/mode/auto_entry_exit" builds the automatic page.
    property bool automaticMode: false

    pageState: EntryExitPageState {
        id: entryExit
        automatic: page.automaticMode
    }
    title: entryExit.title
    titleColor: entryExit.demoMode ? Theme.redAccent : "white"

    readonly property var bannerColors: Theme.bannerColorPair(entryExit.entryDirection)
    readonly property url sidePane: entryExit.sidePane

    RowLayout {
        anchors.fill: parent
        spacing: 0

        Banner {
            objectName: "entryExitBanner"
            Layout.fillWidth: true
            Layout.fillHeight: true
            screenSize: Qt.size(page.width, page.height)
            prompt: entryExit.scanPrompt
            logoFile: entryExit.bannerLogo
            useCustomLogo: entryExit.useCustomLogo
            customLogo: entryExit.customLogo
            logoHeight: entryExit.logoHeight
            backgroundColor: page.bannerColors.background
            textColor: page.bannerColors.foreground
            scanDisabled: entryExit.scanDisabled
            mode: entryExit.bannerMode
            showAlarmButton: entryExit.alarmButtonShown
            lineUnderLogo: entryExit.showDoorLine ? doorLine : null
            onTapped: entryExit.tapBanner()
            onAlarmPressed: entryExit.pressAlarm(entryExit.bannerMode)
        }

        Loader {
            objectName: "sidePane"
            // Six parts of ten beside the banner's four.
            Layout.preferredWidth: page.width * 0.6
            Layout.fillHeight: true
            active: page.landscape && page.sidePane != ""
            visible: active
            // The pane is made in its embedded form from the start, for the mode this screen
            // records under: built for a moment as a page of its own, the occupancy view would
            // take the reader out of its reading mode.
            readonly property url pane: active ? page.sidePane : ""
            function load() {
                if (pane == "") source = ""
                else setSource(pane, {embedded: true})
            }
            onPaneChanged: load()
            Component.onCompleted: load()
            onLoaded: {
                if ("mode" in item) item.mode = Qt.binding(() => entryExit.recordMode)
            }
        }
    }

    Component {
        id: doorLine
        DoorLine {
            objectName: "doorLine"
            textFont: Qt.font({ pixelSize: page.width * (page.landscape ? 0.02 : 0.06), bold: true })
        }
    }
}
