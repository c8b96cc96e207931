import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Keltrin
import "qrc:/keltrin/ui_kit"

// After an accepted scan: the checkpoint (and the tour), then Report Incident, Cancel and Confirm.
// The buttons wait while the tour's state machine decides.
Page {
    id: page
    objectName: "pointOptionsPage"

    GuardTourPointOptionsState { id: options }
    readonly property alias pageState: options
    readonly property var colors: GtTheme.colors

    background: Rectangle { color: "#F5F5F5" }
    Keys.onBackPressed: event => { event.accepted = true; options.back() }

    header: ToolBar {
        height: 56
        background: Rectangle { color: "black" }
        RowLayout {
            anchors.fill: parent
            anchors.rightMargin: 16
            ToolButton {
                objectName: "optionsBack"
                contentItem: Item {
                    implicitWidth: 24
                    implicitHeight: 24
                    SvgIcon { anchors.centerIn: parent; name: "arrow_back"; color: "white"; mirror: Tr.rightToLeft }
                }
                onClicked: options.back()
            }
            Label {
                Layout.fillWidth: true
                text: options.incidentForm ? options.texts.gt_report_incident : options.texts.gt_checkpoint_scan
                color: "white"
                font.pixelSize: 20
                elide: Text.ElideRight
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        anchors.topMargin: 24
        anchors.bottomMargin: 20
        spacing: 14
        visible: !options.incidentForm

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: cardColumn.implicitHeight + 32
            radius: 14
            color: page.colors.surface
            border.color: page.colors.border
            RowLayout {
                anchors.fill: parent
                anchors.margins: 16
                spacing: 14
                Rectangle {
                    implicitWidth: 48; implicitHeight: 48; radius: 24
                    color: "#DCFCE7"
                    SvgIcon { anchors.centerIn: parent; name: "check_circle"; color: "#16A34A"; size: 30 }
                }
                ColumnLayout {
                    id: cardColumn
                    Layout.fillWidth: true
                    spacing: 4
                    Label { text: options.texts.gt_checkpoint_scanned; font.pixelSize: 20; font.bold: true }
                    PlainLabel {
                        objectName: "optionsCheckpointName"
                        Layout.fillWidth: true
                        // Set, so a mirrored layout mirrors it: a Latin name on an Arabic screen
                        // would otherwise follow its own direction to the far edge.
                        horizontalAlignment: Text.AlignLeft
                        text: options.checkpointName
                        font.pixelSize: 17
                        wrapMode: Text.Wrap
                    }
                    PlainLabel {
                        objectName: "optionsTourName"
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignLeft
                        visible: text.length > 0
                        text: options.tourName
                        color: "#757575"
                        font.pixelSize: 14
                        wrapMode: Text.Wrap
                    }
                }
            }
        }

        Rectangle {
            objectName: "incidentReportedNotice"
            Layout.fillWidth: true
            visible: options.incidentReported
            implicitHeight: 44
            radius: 10
            color: "#FFFBEB"
            border.color: "#FCD34D"
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 12
                SvgIcon { name: "warning"; color: "#D97706"; size: 20 }
                Label { Layout.fillWidth: true; text: options.texts.gt_incident_reported_checkpoint; color: "#92400E" }
            }
        }

        Item { Layout.fillHeight: true }

        Label {
            Layout.alignment: Qt.AlignHCenter
            text: options.texts.gt_what_to_do
            font.pixelSize: 16
        }
        OptionButton {
            objectName: "reportIncidentButton"
            Layout.fillWidth: true
            iconName: "report"
            text: options.texts.gt_report_incident
            kind: "outlined"
            onClicked: options.reportIncident()
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            OptionButton {
                objectName: "cancelScanButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                iconName: "close"
                text: options.texts.gt_cancel
                kind: "danger"
                onClicked: options.cancel()
            }
            OptionButton {
                objectName: "confirmScanButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                iconName: "check"
                text: options.texts.gt_confirm
                kind: "primary"
                onClicked: options.confirm()
            }
        }
    }

    // Built with the page and only hidden: what the guard entered stays until a save.
    IncidentDetailsPage {
        objectName: "optionsIncidentForm"
        anchors.fill: parent
        visible: options.incidentForm
        form: options.incidentFormState
    }

    component OptionButton: AbstractButton {
        id: button
        property string iconName
        property string kind: "primary"
        readonly property color accent: kind === "primary" ? page.colors.onPrimary
                                        : kind === "danger" ? "#DC2626" : page.colors.primary
        enabled: !options.busy
        implicitHeight: 54
        background: Rectangle {
            radius: 12
            color: !button.enabled ? "#E0E0E0" : button.kind === "primary" ? page.colors.primary : page.colors.surface
            border.width: button.kind === "primary" ? 0 : 1
            border.color: button.kind === "danger" ? "#FCA5A5" : page.colors.border
            // The primary button stands raised in its own colour: a quarter of it where deepest
            // (four steps of 7 %), falling 3 below and blurred over 8 (the kit's shadow, drawn by
            // any renderer).
            SoftwareElevation {
                objectName: "primaryShadow"
                anchors.fill: parent
                z: -1
                visible: button.kind === "primary"
                elevation: 6
                corner: parent.radius
                stepColor: Qt.rgba(page.colors.primary.r, page.colors.primary.g, page.colors.primary.b, 0.07)
            }
        }
        contentItem: Item {
            Row {
                spacing: 8
                anchors.centerIn: parent
                SvgIcon { anchors.verticalCenter: parent.verticalCenter; name: button.iconName; color: button.accent; size: 22 }
                Label {
                    anchors.verticalCenter: parent.verticalCenter
                    text: button.text
                    color: button.enabled ? button.accent : "#757575"
                    font.pixelSize: 16
                    font.weight: Font.DemiBold
                }
            }
        }
    }
}
