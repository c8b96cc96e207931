import QtQuick
import Keltrin
import Keltrin.Testing
import "qrc:/keltrin/base"
import "qrc:/keltrin/ui_kit"

// A page built on the frame as a mode page builds it: its state, its title, its body. For the
// tests and for looking at the frame (keltrin-show-screen --screen FrameSamplePage --mode 1).
PageFrame {
    id: page
    objectName: "frameSamplePage"

    // The page mode (Mode as a number), as the route table hands it to pages.
    property int mode: 1
    // The record mode when it differs from the page mode; -1: the page mode.
    property int recordMode: -1

    pageState: SamplePageState {
        samplePageMode: page.mode
        sampleRecordMode: page.recordMode
    }
    title: Tr.t("keltrin")

    Banner {
        objectName: "sampleBanner"
        anchors.fill: parent
        screenSize: Qt.size(page.width, page.height)
        prompt: page.pageState.scanPrompt
        logoFile: page.pageState.pageMode === 2 ? "exit.png" : "entry.png"
        backgroundColor: Theme.bannerColorPair(page.pageState.pageMode !== 2).background
        textColor: Theme.bannerColorPair(page.pageState.pageMode !== 2).foreground
        scanDisabled: page.pageState.scanDisabled
        mode: page.pageState.pageMode
        onTapped: page.pageState.toggleDirection()
    }
}
