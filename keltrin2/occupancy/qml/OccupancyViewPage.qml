import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Keltrin
import "qrc:/keltrin/base"
import "qrc:/keltrin/ui_kit"

// Zone occupancy: the zone tree with a head count per zone. As a page of its own (the drawer's
// "current_occupants") it has its app bar and a zone opens its own page; embedded beside the
// entry/exit banner, a chosen zone shows its people in place of the tree under a black header
// whose back arrow returns to the tree.
Item {
    id: root
    objectName: "occupancyViewPage"
    property bool isEmbedded: false
    property bool embedded: isEmbedded
    property int mode: 0
    // The window's width: embedded, this page is only the pane beside the banner, and the
    // occupants' pictures are measured against the screen, not the pane.
    readonly property real screenWidth: Window.width > 0 ? Window.width : width

    OccupancyViewState {
        id: zoneTree
        embedded: root.embedded
    }

    Component {
        id: embeddedBody
        Item {
            OccupancyZoneList {
                anchors.fill: parent
                visible: !zoneTree.chosen
                view: zoneTree
            }
            ColumnLayout {
                anchors.fill: parent
                visible: zoneTree.chosen
                spacing: 0
                Rectangle {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 48
                    color: "black"
                    RowLayout {
                        anchors.fill: parent
                        ToolButton {
                            objectName: "occupancyBack"
                            contentItem: Item {
                                implicitWidth: 24
                                implicitHeight: 24
                                SvgIcon { anchors.centerIn: parent; name: "arrow_back"; color: "white"; mirror: Tr.rightToLeft }
                            }
                            onClicked: zoneTree.clearChosen()
                        }
                        PlainLabel {
                            objectName: "chosenZoneTitle"
                            Layout.fillWidth: true
                            horizontalAlignment: Text.AlignLeft
                            text: zoneTree.chosenZone.title || ""
                            color: "white"
                            font.pixelSize: 16
                            font.weight: Font.DemiBold
                            elide: Text.ElideRight
                            maximumLineCount: 1
                        }
                    }
                }
                Loader {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    active: zoneTree.chosen
                    sourceComponent: OccupancyDetailsBody {
                        zone: zoneTree.chosenZone
                        screenWidth: root.screenWidth
                    }
                }
            }
        }
    }

    Component {
        id: fullPage
        PageFrame {
            objectName: "occupancyFullPage"
            pageState: OccupancyPageState {}
            title: frameState.demoMode ? Tr.t("keltrin_demo") : Tr.t("occupancy_view")
            titleColor: frameState.demoMode ? Theme.redAccent : "white"
            titleSize: width * 0.048
            showBackArrow: true
            OccupancyZoneList {
                anchors.fill: parent
                view: zoneTree
            }
        }
    }

    Loader {
        anchors.fill: parent
        sourceComponent: root.embedded ? embeddedBody : fullPage
    }
}
