import QtQuick
import QtQuick.Controls
import Keltrin
import "qrc:/keltrin/base"

// The people of one zone as a page of its own, titled with the zone's name and count.
PageFrame {
    id: page
    objectName: "occupancyDetailsPage"
    property var zone: ({})

    pageState: OccupancyPageState {}
    title: zone.title || ""
    titleSize: width * (title.length < 15 ? 0.048 : 0.04)
    showBackArrow: true

    OccupancyDetailsBody {
        anchors.fill: parent
        screenWidth: page.width
        zone: page.zone
    }
}
