import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Keltrin
import "qrc:/keltrin/base"
import "qrc:/keltrin/ui_kit"

// The muster screen: who is missing and who is safe, with a count each. In portrait the banner
// strip sits on top and one page shows at a time (missing, scanned, zones); in landscape the
// title carries the banner and both lists stand side by side (or the zones page). The tab bar
// at the bottom switches pages. Every decision is MusterPageState's.
PageFrame {
    id: page
    objectName: "musterPage"

    pageState: MusterPageState {
        id: muster
        onCloseDrawerRequested: page.closeDrawers()
    }
    title: muster.title
    titleColor: frameState.demoMode ? Theme.redAccent : "white"
    titleSize: landscape ? width * 0.02 : width * (muster.title.length <= 15 ? 0.048 : 0.038)
    // Wider than high, the muster banner follows the title in the app bar.
    appBarPicture: "muster.png"
    titleBoxShare: 0.2375
    appBarPictureCentred: false

    // The pages, as MusterPageState numbers them.
    readonly property int pageMissing: 0
    readonly property int pageScanned: 1
    readonly property int pageZones: 2
    readonly property int pageBoth: 3

    // The row photo: 16 % of the height when wider than tall, else 10 %.
    readonly property real pictureSize: height * (landscape ? 0.16 : 0.10)

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Portrait: the banner on a black strip.
        Rectangle {
            objectName: "musterBanner"
            visible: !page.landscape
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(page.height * 0.12, page.width * 259 / 1080) + 8
            color: "black"
            Image {
                anchors.fill: parent
                anchors.topMargin: 4
                anchors.bottomMargin: 4
                source: Theme.bannerUrl("muster.png", Tr.language)
                fillMode: Image.PreserveAspectFit
                smooth: true
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            // One list with its header (missing or scanned).
            ColumnLayout {
                anchors.fill: parent
                spacing: 0
                visible: muster.currentPage === page.pageMissing || muster.currentPage === page.pageScanned
                Label {
                    objectName: "countHeader"
                    Layout.fillWidth: true
                    Layout.margins: 8
                    horizontalAlignment: Text.AlignHCenter
                    font.pixelSize: 20
                    font.bold: true
                    text: muster.currentPage === page.pageScanned
                          ? Tr.t("scanned").toUpperCase() + " (" + muster.scannedCount + ")"
                          : Tr.t("missing").toUpperCase() + " (" + muster.missingCount + ")"
                }
                Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: Theme.grey }
                MusterPersonnelList {
                    objectName: "missingList"
                    visible: muster.currentPage === page.pageMissing
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    state: muster
                    missingList: true
                    pictureSize: page.pictureSize
                    screenWidth: page.width
                    landscape: page.landscape
                }
                MusterPersonnelList {
                    objectName: "scannedList"
                    visible: muster.currentPage === page.pageScanned
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    state: muster
                    missingList: false
                    pictureSize: page.pictureSize
                    screenWidth: page.width
                    landscape: page.landscape
                    minimumEmptyHeight: page.height / 2
                }
            }

            // Both lists side by side: scanned on the left, missing on the right.
            ColumnLayout {
                anchors.fill: parent
                spacing: 0
                visible: muster.currentPage === page.pageBoth
                RowLayout {
                    Layout.fillWidth: true
                    Layout.margins: 8
                    Label {
                        objectName: "scannedHeader"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        horizontalAlignment: Text.AlignHCenter
                        font.pixelSize: 20
                        font.bold: true
                        text: Tr.t("scanned") + " (" + muster.scannedCount + ")"
                    }
                    Label {
                        objectName: "missingHeader"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        horizontalAlignment: Text.AlignHCenter
                        font.pixelSize: 20
                        font.bold: true
                        text: Tr.t("missing") + " (" + muster.missingCount + ")"
                    }
                }
                Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: Theme.grey }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    spacing: 0
                    MusterPersonnelList {
                        objectName: "bothScannedList"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        Layout.fillHeight: true
                        active: muster.currentPage === page.pageBoth
                        state: muster
                        missingList: false
                        pictureSize: page.pictureSize
                        screenWidth: page.width
                        landscape: page.landscape
                        minimumEmptyHeight: page.height / 2
                    }
                    Rectangle { Layout.fillHeight: true; Layout.preferredWidth: 1; color: Theme.grey }
                    MusterPersonnelList {
                        objectName: "bothMissingList"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        Layout.fillHeight: true
                        active: muster.currentPage === page.pageBoth
                        state: muster
                        missingList: true
                        pictureSize: page.pictureSize
                        screenWidth: page.width
                        landscape: page.landscape
                        dragLayer: page
                    }
                }
            }

            MusterZonesPage {
                objectName: "musterZonesPage"
                anchors.fill: parent
                visible: muster.currentPage === page.pageZones
                state: muster
                landscape: page.landscape
            }
        }

        Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: Theme.grey }
        MusterTabWidget {
            objectName: "musterTabs"
            Layout.fillWidth: true
            state: muster
            landscape: page.landscape
            unselectedColor: Theme.grey
            onItemSelected: position => muster.selectPage(position)
        }
        Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: Theme.grey }
    }
}
