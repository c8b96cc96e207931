import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Keltrin
import "qrc:/keltrin/base"
import "qrc:/keltrin/ui_kit"

// The event list, where event mode starts: the events that have not ended, the next 30 loaded
// when the list is scrolled to its end; a tap highlights an event and shows its name and times
// under the list, "begin_event" opens its event screen.
PageFrame {
    id: page
    objectName: "eventsSelectionPage"

    pageState: EventsSelectionPageState { id: selection }
    title: selection.title
    // Wider than high, the wide logo stands in the app bar instead of above the list.
    appBarPicture: "keltrin_landscape.png"

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 8
        spacing: 8

        BannerLogo {
            objectName: "eventsLogo"
            visible: !page.landscape
            Layout.fillWidth: true
            Layout.preferredHeight: visible ? implicitHeight : 0
            screenSize: Qt.size(page.width, page.height)
            fileName: "keltrin.png"
        }

        Label {
            objectName: "upcomingEvents"
            Layout.fillWidth: true
            text: Tr.t("upcoming_events")
            font.bold: true
            font.pixelSize: page.landscape ? page.height * 0.03 : Math.min(page.width * 0.06, 40)
            horizontalAlignment: Text.AlignHCenter
        }

        Rectangle {
            objectName: "eventList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            border.color: Theme.grey3
            border.width: 1
            color: "transparent"
            clip: true

            LoadingPlaceholder {
                anchors.centerIn: parent
                visible: !selection.loaded
            }
            MessagePlaceholder {
                objectName: "noEventsMessage"
                anchors.fill: parent
                visible: selection.loaded && selection.events.length === 0
                text: Tr.t("no_events_found")
            }
            ListView {
                id: list
                anchors.fill: parent
                anchors.margins: 1
                visible: selection.loaded && selection.events.length > 0
                model: selection.events
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {
                    policy: ScrollBar.AlwaysOn
                    width: 8
                }
                // Each arrival at the end asks for the next page; so does a list that ends on screen.
                function loadMoreAtEnd() { if (atYEnd && count > 0) selection.loadNextPage() }
                onAtYEndChanged: loadMoreAtEnd()
                onContentHeightChanged: loadMoreAtEnd()
                delegate: ItemDelegate {
                    required property var modelData
                    objectName: "event_" + modelData.id
                    width: list.width
                    height: 45
                    background: Rectangle {
                        color: modelData.selected ? Theme.blueListSelector : "transparent"
                        Rectangle {
                            anchors.bottom: parent.bottom
                            width: parent.width
                            height: 0.5
                            color: Theme.grey3
                        }
                    }
                    // An event's name stands at the row's start in the screen's direction,
                    // whatever script it is written in.
                    contentItem: PlainLabel {
                        text: KitRules.inLayoutDirection(modelData.name, LayoutMirroring.enabled)
                        horizontalAlignment: Text.AlignLeft
                        color: modelData.selected ? "white" : "black"
                        font.pixelSize: page.landscape ? Math.min(page.width * 0.025, 22) : Math.min(page.width * 0.0375, 22)
                        font.weight: Font.Medium
                        elide: Text.ElideRight
                        verticalAlignment: Text.AlignVCenter
                    }
                    onClicked: selection.select(modelData.id)
                }
                footer: Item {
                    objectName: "eventListFooter"
                    width: list.width
                    height: selection.hasMore ? 56 : 0
                    BusyIndicator {
                        objectName: "eventsLoadingRow"
                        anchors.centerIn: parent
                        running: selection.hasMore
                        visible: selection.hasMore
                    }
                }
            }
        }

        Column {
            objectName: "eventDetails"
            Layout.fillWidth: true
            spacing: 4
            PlainLabel {
                objectName: "selectedEventName"
                width: parent.width
                visible: text !== ""
                text: KitRules.inLayoutDirection(selection.selectedName, LayoutMirroring.enabled)
                horizontalAlignment: Text.AlignLeft
                font.bold: true
                font.pixelSize: page.landscape ? Math.max(14, page.height * 0.02) : Math.min(page.width * 0.045, 28)
                wrapMode: Text.Wrap
            }
            PlainLabel {
                objectName: "selectedEventStart"
                width: parent.width
                visible: text !== ""
                text: KitRules.inLayoutDirection(selection.selectedStart, LayoutMirroring.enabled)
                horizontalAlignment: Text.AlignLeft
                font.pixelSize: 16
            }
            PlainLabel {
                objectName: "selectedEventEnd"
                width: parent.width
                visible: text !== ""
                text: KitRules.inLayoutDirection(selection.selectedEnd, LayoutMirroring.enabled)
                horizontalAlignment: Text.AlignLeft
                font.pixelSize: 16
            }
        }

        KtrButton {
            objectName: "beginEventButton"
            Layout.fillWidth: true
            minimumHeight: page.landscape ? 40 : 48
            text: Tr.t("begin_event")
            textFont: Qt.font({ pixelSize: 16, bold: true })
            backgroundColor: Theme.grey
            foregroundColor: "black"
            borderColor: Theme.grey
            onClicked: selection.begin()
        }
    }
}
