import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Keltrin
import "qrc:/keltrin/base"
import "qrc:/keltrin/ui_kit"

// The event screen: the event's name on the green banner; reads go to the result screen, which
// validates them against the event. The side drawer's "switch_event" goes back to the event
// list. In landscape the activity list stands beside the banner once its area is part of the
// build.
PageFrame {
    id: page
    objectName: "eventsPage"

    pageState: EventsPageState { id: events }
    title: events.title

    readonly property url sidePane: events.sidePane

    RowLayout {
        anchors.fill: parent
        spacing: 0

        Banner {
            objectName: "eventBanner"
            Layout.fillWidth: true
            Layout.fillHeight: true
            screenSize: Qt.size(page.width, page.height)
            prompt: events.scanPrompt
            logoFile: "keltrin.png"
            useCustomLogo: events.useCustomLogo
            customLogo: events.customLogo
            logoHeight: events.logoHeight
            backgroundColor: Theme.green
            textColor: "white"
            scanDisabled: events.scanDisabled
            mode: events.pageMode
            showAlarmButton: events.alarmButtonShown
            lineUnderLogo: eventLine
            onAlarmPressed: events.pressAlarm(events.pageMode)
        }

        Loader {
            objectName: "sidePane"
            // Six parts of ten beside the banner's four.
            Layout.preferredWidth: page.width * 0.6
            Layout.fillHeight: true
            active: page.landscape && page.sidePane != ""
            visible: active
            source: active ? page.sidePane : ""
            // The pane is the embedded form, for the mode this screen records under.
            onLoaded: {
                if ("embedded" in item) item.embedded = true
                if ("mode" in item) item.mode = Qt.binding(() => events.recordMode)
            }
        }
    }

    Component {
        id: eventLine
        PlainLabel {
            objectName: "eventName"
            text: events.eventName
            font.pixelSize: page.width * (page.landscape ? 0.02 : 0.06)
            font.bold: true
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
            padding: 4
        }
    }
}
