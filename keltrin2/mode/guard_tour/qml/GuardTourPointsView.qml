import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Keltrin
import "qrc:/keltrin/ui_kit"
import "qrc:/guard_tour_feature/widgets"

// The active tour: its checkpoints unscanned and scanned, one scan at a time, the bottom bar
// (Checkpoints, Incident, Scan QR, Finish or Quit), the camera QR scanner in place of the list,
// and the finish, quit and deleted-tour dialogs.
// Every decision is GuardTourPointsViewState's.
Page {
    id: page
    objectName: "guardTourPointsPage"

    GuardTourPointsViewState { id: tour }
    readonly property alias pageState: tour
    readonly property var colors: GtTheme.colors

    background: Rectangle { color: "#F5F5F5" }

    // The system's back never pops the tour by itself.
    Keys.onBackPressed: event => { event.accepted = true; tour.back() }

    header: ToolBar {
        height: 56
        background: Rectangle { color: "black" }
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 4
            anchors.rightMargin: 8
            // The leading button: the scanner's back arrow, the incident panel's switch between
            // the form and the list, or the switch between the checkpoint list and the map.
            ToolButton {
                id: leadingButton
                objectName: tour.leadingButton === "map" ? "mapToggle" : "leadingButton_" + tour.leadingButton
                Layout.preferredWidth: 48
                Layout.preferredHeight: 48
                // The button's tooltip: what a tap turns to.
                readonly property string tip: ({
                    back: "",
                    viewIncidents: tour.texts.gt_view_incidents,
                    reportIncident: tour.texts.gt_report_incident,
                    map: tour.map.mapView ? tour.texts.gt_list_view : tour.texts.gt_map_view
                })[tour.leadingButton] || ""
                ToolTip.visible: hovered && tip !== ""
                ToolTip.text: tip
                Accessible.name: tip
                contentItem: Item {
                    SvgIcon {
                        anchors.centerIn: parent
                        visible: tour.leadingButton === "back"
                        name: "arrow_back"
                        color: "white"
                        mirror: Tr.rightToLeft
                    }
                    SvgIcon {
                        anchors.centerIn: parent
                        visible: tour.leadingButton === "viewIncidents"
                                 || (tour.leadingButton === "map" && tour.map.mapView)
                        name: "list"
                        color: "white"
                    }
                    GtIcon {
                        anchors.centerIn: parent
                        visible: tour.leadingButton === "reportIncident"
                        name: "edit_note"
                        color: "white"
                    }
                    GtIcon {
                        anchors.centerIn: parent
                        visible: tour.leadingButton === "map" && !tour.map.mapView
                        name: "map"
                        color: "white"
                    }
                }
                onClicked: {
                    // The form's field gives up the keyboard before the panel turns.
                    page.forceActiveFocus()
                    tour.pressLeading()
                }
            }
            PlainLabel {
                objectName: "tourTitle"
                horizontalAlignment: Text.AlignLeft
                Layout.fillWidth: true
                // The route's name, then its order in the screen's words, read in the screen's
                // direction whatever script the name is written in.
                text: KitRules.inLayoutDirection(tour.title, LayoutMirroring.enabled)
                color: "white"
                font.pixelSize: 20
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            // The server connection indicator, where the guard-tour mode's own bar shows it.
            Loader {
                objectName: "tourConnectionStatus"
                Layout.fillHeight: true
                active: frame.actionElements.indexOf("connectionStatus") >= 0 && frame.connectionStatusComponent != ""
                source: active ? frame.connectionStatusComponent : ""
                onLoaded: {
                    if ("size" in item) item.size = Qt.binding(() => Qt.size(page.width, page.height))
                    if ("barHeight" in item) item.barHeight = 56
                }
            }
        }
    }

    PageFrameState {
        id: frame
        page: tour
    }

    Flickable {
        id: list
        objectName: "pointsList"
        anchors.fill: parent
        anchors.margins: 12
        visible: !tour.incidentPanel && !tour.qrScannerOpen && !tour.map.mapView
        clip: true
        contentHeight: listColumn.implicitHeight
        Column {
            id: listColumn
            width: list.width
            spacing: 8
            SectionHeader {
                objectName: "unscannedHeader"
                width: list.width
                color: "#FFF7ED"
                border.color: "#FED7AA"
                dotColor: "#F59E0B"
                title: tour.texts.gt_unscanned_checkpoints + " (" + tour.unscannedCount + ")"
                onSearchPressed: tour.toggleUnscannedSearch()
            }
            SearchBox {
                objectName: "unscannedSearch"
                width: list.width
                visible: tour.showUnscannedSearch
                height: visible ? implicitHeight : 0
                hint: tour.texts.gt_search_unscanned
                clearWhileText: true
                onEdited: text => tour.setUnscannedQuery(text)
            }
            Column {
                width: list.width
                spacing: 8
                Repeater {
                    model: tour.unscannedRows
                    CheckpointCard {
                        required property var modelData
                        required property int index
                        objectName: "unscannedRow_" + index
                        width: list.width
                        row: modelData
                    }
                }
                Label {
                    objectName: "unscannedEmpty"
                    width: list.width
                    visible: tour.unscannedRows.length === 0
                    horizontalAlignment: Text.AlignHCenter
                    topPadding: 12
                    bottomPadding: 12
                    text: tour.texts.gt_no_unscanned_found
                    color: "#9E9E9E"
                }
            }
            Item { width: list.width; height: 8 }
            SectionHeader {
                objectName: "scannedHeader"
                width: list.width
                color: "#F0FDF4"
                border.color: "#BBF7D0"
                dotColor: "#22C55E"
                title: tour.texts.gt_scanned_checkpoints + " (" + tour.scannedCount + ")"
                onSearchPressed: tour.toggleScannedSearch()
            }
            SearchBox {
                objectName: "scannedSearch"
                width: list.width
                visible: tour.showScannedSearch
                height: visible ? implicitHeight : 0
                hint: tour.texts.gt_search_scanned
                clearWhileText: true
                onEdited: text => tour.setScannedQuery(text)
            }
            Column {
                width: list.width
                spacing: 8
                Repeater {
                    model: tour.scannedRows
                    CheckpointCard {
                        required property var modelData
                        required property int index
                        objectName: "scannedRow_" + index
                        width: list.width
                        row: modelData
                    }
                }
                Label {
                    objectName: "scannedEmpty"
                    width: list.width
                    visible: tour.scannedRows.length === 0
                    horizontalAlignment: Text.AlignHCenter
                    topPadding: 12
                    text: tour.hasPoints ? tour.texts.gt_begin_scanning : tour.texts.gt_no_scanned_found
                    color: "#9E9E9E"
                }
            }
        }
    }

    GuardTourImageMap {
        anchors.fill: parent
        visible: tour.map.mapView && !tour.incidentPanel && !tour.qrScannerOpen
        map: tour.map
        texts: tour.texts
        primary: page.colors.primary
    }

    // The camera QR scanner, in layers: the preview, the camera's error, the viewfinder, the
    // torch, and the cover while a code is validated.
    Item {
        id: scannerArea
        objectName: "qrScanner"
        anchors.fill: parent
        visible: tour.qrScannerOpen
        clip: true
        Rectangle { anchors.fill: parent; color: "black" }
        Loader {
            anchors.fill: parent
            active: tour.qrScannerOpen
            sourceComponent: CameraPreview {
                objectName: "qrPreview"
                Component.onCompleted: tour.setQrPreviewSink(videoSink)
            }
        }
        CameraErrorLayer {
            objectName: "qrCameraError"
            anchors.fill: parent
            visible: tour.qrCameraError.length > 0
            text: tour.qrCameraError
            retryText: tour.currentTexts.gt_retry_camera
            onRetry: tour.retryCamera()
        }
        ScannerOverlay { anchors.fill: parent }
        RoundButton {
            objectName: "torchButton"
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 20
            width: 56
            height: 56
            visible: tour.qrCameraError.length === 0 && !tour.qrProcessing
            Material.background: tour.torchOn ? "white" : "#CC212121"
            Accessible.name: tour.currentTexts.gt_toggle_torch
            contentItem: Item {
                SvgIcon {
                    anchors.centerIn: parent
                    name: tour.torchOn ? "bolt" : "flash_off"
                    color: tour.torchOn ? "#FFB300" : "white"
                }
            }
            onClicked: tour.toggleTorch()
        }
        ScanProcessingLayer {
            objectName: "qrProcessing"
            anchors.fill: parent
            visible: tour.qrProcessing
            text: tour.currentTexts.gt_processing
        }
    }

    // The Incident tab: the form or the tour's reported incidents. Built with the page and only
    // hidden, so what the guard entered stays; hidden too while the scanner is open, and back as
    // it was when the scanner closes.
    Item {
        objectName: "incidentPanel"
        anchors.fill: parent
        visible: tour.incidentPanel && !tour.qrScannerOpen
        IncidentDetailsPage {
            objectName: "incidentPanelForm"
            anchors.fill: parent
            visible: !tour.reportedIncidents
            form: tour.incidentFormState
        }
        ReportedIncidentsList {
            objectName: "incidentPanelList"
            anchors.fill: parent
            visible: tour.reportedIncidents
            listState: tour.reportedIncidentsList
        }
    }

    Rectangle {
        objectName: "processingOverlay"
        anchors.fill: parent
        visible: tour.processingOverlay
        color: Qt.rgba(1, 1, 1, 0.8)
        MouseArea { anchors.fill: parent }
        Column {
            anchors.centerIn: parent
            spacing: 12
            BusyIndicator { anchors.horizontalCenter: parent.horizontalCenter; running: parent.visible }
            Label { text: tour.texts.gt_processing; font.pixelSize: 16 }
        }
    }

    footer: Rectangle {
        implicitHeight: 72
        color: "white"
        Rectangle { width: parent.width; height: 1; color: "#E0E0E0" }
        Flickable {
            anchors.fill: parent
            contentWidth: bar.implicitWidth
            flickableDirection: Flickable.HorizontalFlick
            boundsBehavior: Flickable.StopAtBounds
            Row {
                id: bar
                x: Math.max(0, (page.width - implicitWidth) / 2)
                height: parent.height
                BarItem {
                    objectName: "checkpointsItem"
                    iconName: "list"
                    label: tour.currentTexts.gt_tab_checkpoints
                    accent: page.colors.primary
                    selected: tour.selectedItem === "checkpoints"
                    onClicked: { page.forceActiveFocus(); tour.tapCheckpoints() }
                }
                BarItem {
                    objectName: "incidentItem"
                    iconName: "report"
                    label: tour.currentTexts.gt_tab_incident
                    accent: page.colors.primary
                    selected: tour.selectedItem === "incident"
                    onClicked: tour.tapIncident()
                }
                BarItem {
                    objectName: "scanQrItem"
                    visible: tour.qrEnabled
                    iconName: "qr_code"
                    label: tour.currentTexts.gt_tab_scan_qr
                    accent: page.colors.primary
                    selected: tour.selectedItem === "scanQr"
                    onClicked: tour.tapScanQr()
                }
                BarItem {
                    objectName: tour.allPointsScanned ? "finishItem" : "quitItem"
                    iconName: tour.allPointsScanned ? "check" : "exit_app"
                    label: tour.allPointsScanned ? tour.currentTexts.gt_tab_finish : tour.currentTexts.gt_tab_quit
                    accent: tour.allPointsScanned ? "#16A34A" : "#DC2626"
                    onClicked: tour.tapFinishOrQuit()
                }
            }
        }
    }

    component BarItem: AbstractButton {
        id: item
        property string iconName
        property string label
        property color accent
        property bool selected: false
        width: 82
        height: 72
        contentItem: Column {
            spacing: 2
            topPadding: 8
            SvgIcon { anchors.horizontalCenter: parent.horizontalCenter; name: item.iconName; color: item.accent; size: 24 }
            Label {
                anchors.horizontalCenter: parent.horizontalCenter
                width: item.width - 4
                horizontalAlignment: Text.AlignHCenter
                text: item.label
                color: item.accent
                font.pixelSize: 12
                elide: Text.ElideRight
            }
            Rectangle {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 24; height: 3; radius: 1.5
                color: item.accent
                visible: item.selected
            }
        }
    }

    TourDialog {
        id: finishDialog
        objectName: "finishDialog"
        visible: tour.dialog === "finish"
        accent: "#16A34A"
        boxColor: "#F0FDF4"
        boxBorder: "#BBF7D0"
        iconName: "check"
        heading: tour.texts.gt_tour_complete
        countText: tour.scannedCount + " / " + (tour.scannedCount + tour.unscannedCount) + " " + tour.texts.gt_checkpoints
        elapsed: tour.elapsedText
        label: tour.texts.gt_add_note_optional
        hint: tour.texts.gt_note_hint
        cancelText: tour.texts.gt_cancel
        actionText: tour.texts.gt_finish_tour
        onAction: note => tour.finishTour(note)
        onCancelled: tour.closeDialog()
    }

    TourDialog {
        id: quitDialog
        objectName: "quitDialog"
        visible: tour.dialog === "quit"
        accent: "#DC2626"
        boxColor: "#FEF2F2"
        boxBorder: "#FECACA"
        iconName: "exit_app"
        heading: tour.texts.gt_quit_guard_tour
        countText: tour.scannedCount + " / " + (tour.scannedCount + tour.unscannedCount) + " " + tour.texts.gt_checkpoints
        label: tour.texts.gt_quit_reason
        hint: tour.texts.gt_quit_reason_hint
        errorText: tour.quitError
        cancelText: tour.texts.gt_cancel
        actionText: tour.texts.gt_quit_tour
        onAction: note => tour.quitTour(note)
        onCancelled: tour.closeDialog()
    }

    Dialog {
        objectName: "deletedTourDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(parent ? parent.width - 40 : 420, 460)
        modal: true
        closePolicy: Popup.NoAutoClose
        visible: tour.dialog === "deleted"
        contentItem: ColumnLayout {
            spacing: 16
            RowLayout {
                spacing: 12
                Rectangle {
                    implicitWidth: 40; implicitHeight: 40; radius: 20
                    color: "#DC2626"
                    SvgIcon { anchors.centerIn: parent; name: "delete"; color: "white"; size: 22 }
                }
                Label {
                    Layout.fillWidth: true
                    text: tour.texts.gt_guard_tour_deleted
                    font.bold: true
                    font.pixelSize: 20
                    wrapMode: Text.Wrap
                }
            }
            Label {
                Layout.fillWidth: true
                text: tour.texts.gt_guard_tour_deleted_message
                wrapMode: Text.Wrap
                font.pixelSize: 15
            }
            Button {
                objectName: "deletedExitButton"
                Layout.fillWidth: true
                Material.background: "#DC2626"
                Material.foreground: "white"
                text: tour.texts.gt_exit
                onClicked: tour.exitDeletedTour()
            }
        }
    }
}
