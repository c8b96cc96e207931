import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Keltrin
import "qrc:/guard_tour_feature/widgets"

// A tour's reported incidents with the upload state of their media, under the upload banner.
Page {
    id: page
    objectName: "reportedIncidentsPage"

    ReportedIncidentsPageState { id: pageState }

    header: ToolBar {
        RowLayout {
            anchors.fill: parent
            ToolButton {
                objectName: "reportedIncidentsBack"
                icon.source: Theme.iconUrl(Tr.rightToLeft ? "chevron_right" : "chevron_left", "white")
                icon.color: "white"
                onClicked: pageState.back()
            }
            Label {
                Layout.fillWidth: true
                text: pageState.title
                color: "white"
                font.pixelSize: 20
                elide: Text.ElideRight
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        MediaUploadStatusBanner {
            Layout.fillWidth: true
            worker: IncidentMedia.worker
            languageCode: IncidentMedia.languageCode
        }
        ReportedIncidentsList {
            Layout.fillWidth: true
            Layout.fillHeight: true
            listState: pageState.list
        }
    }
}
