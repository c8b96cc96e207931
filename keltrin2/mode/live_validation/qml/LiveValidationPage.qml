import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Keltrin
import "qrc:/keltrin/base"
import "qrc:/keltrin/ui_kit"

// The live-validation mode screen: the scan prompt in the colours of the reader's direction and
// the current door; a tap on the banner flips the direction unless exits are disabled or the
// direction is locked. Every read goes to the live-validation result screen.
PageFrame {
    id: page
    objectName: "liveValidationPage"

    pageState: LiveValidationPageState { id: live }
    title: Tr.t("live_validation_mode")
    // Wider than high, the direction's picture stands in the app bar instead of the banner.
    appBarPicture: live.bannerLogo

    readonly property var bannerColors: Theme.bannerColorPair(live.entryDirection)

    Banner {
        objectName: "liveValidationBanner"
        anchors.fill: parent
        screenSize: Qt.size(page.width, page.height)
        prompt: live.scanPrompt
        logoFile: page.landscape ? "" : live.bannerLogo
        useCustomLogo: live.useCustomLogo
        customLogo: live.customLogo
        logoHeight: live.logoHeight
        backgroundColor: page.bannerColors.background
        textColor: page.bannerColors.foreground
        scanDisabled: live.scanDisabled
        mode: live.bannerMode
        showAlarmButton: live.alarmButtonShown
        lineUnderLogo: doorLine
        onTapped: live.tapBanner()
        onAlarmPressed: live.pressAlarm(live.bannerMode)
    }

    Component {
        id: doorLine
        DoorLine {
            objectName: "doorLine"
            textFont: Qt.font({ pixelSize: page.width * (page.landscape ? 0.02 : 0.06), bold: true })
        }
    }
}
