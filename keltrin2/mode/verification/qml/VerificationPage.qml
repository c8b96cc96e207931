import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Keltrin
import "qrc:/keltrin/base"
import "qrc:/keltrin/ui_kit"

// The verification mode screen: the light-blue banner with the verification zone under its logo
// ("Set Zone" while none is chosen). The side drawer's "set_zone" opens the zone list in the
// drawer. In landscape the activity list stands beside the banner once its area is part of the
// build.
PageFrame {
    id: page
    objectName: "verificationPage"

    pageState: VerificationPageState { id: verification }
    title: verification.title

    readonly property url sidePane: verification.sidePane

    RowLayout {
        anchors.fill: parent
        spacing: 0

        Banner {
            objectName: "verificationBanner"
            Layout.fillWidth: true
            Layout.fillHeight: true
            screenSize: Qt.size(page.width, page.height)
            prompt: verification.scanPrompt
            logoFile: "verification.png"
            useCustomLogo: verification.useCustomLogo
            customLogo: verification.customLogo
            logoHeight: verification.logoHeight
            backgroundColor: Theme.lightBlue
            textColor: "black"
            scanDisabled: verification.scanDisabled
            mode: verification.pageMode
            showAlarmButton: verification.alarmButtonShown
            lineUnderLogo: zoneLine
            onAlarmPressed: verification.pressAlarm(verification.pageMode)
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
                if ("mode" in item) item.mode = Qt.binding(() => verification.recordMode)
            }
        }
    }

    Component {
        id: zoneLine
        ZoneLine {
            objectName: "zoneLine"
            font.pixelSize: page.width * (page.landscape ? 0.02 : 0.06)
            font.bold: true
        }
    }
}
