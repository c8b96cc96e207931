import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Keltrin
import "qrc:/keltrin/base"
import "qrc:/keltrin/ui_kit"

// The vehicle screen: the vehicle read, in the colours of its judgement, with its picture and
// details, waiting for the driver's badge. Portrait: the prompt over the vehicle, the scan
// options under it. Landscape: the mode banner with the driver prompt on the left, the vehicle
// on the right. The back arrow asks to confirm abandoning the vehicle.
PageFrame {
    id: page
    objectName: "vehicleEntryExitPage"

    // The route's page property: Mode entry or exit, as a number.
    property int mode: 1

    pageState: VehicleEntryExitPageState {
        id: vehicle
        vehicleMode: page.mode
    }
    title: vehicle.title
    showBackArrow: true
    onBackPressed: () => vehicle.onBackPressed()
    drawerEnableOpenDragGesture: false

    // The judgement and the vehicle, one under the other.
    component VehicleColumn: ColumnLayout {
        id: column
        property string statusText
        property string reasonText
        property color textColor: "black"
        property string licensePlate
        property string vehicleType
        property string company
        property real statusSize: 40
        property real reasonSize: 30
        property real pictureEdge: 100
        property real infoSize: 24
        spacing: 12
        PlainLabel {
            objectName: "statusText"
            Layout.fillWidth: true
            visible: text.length > 0
            text: column.statusText
            color: column.textColor
            font.pixelSize: column.statusSize
            font.bold: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        PlainLabel {
            objectName: "reasonText"
            Layout.fillWidth: true
            visible: text.length > 0
            text: column.reasonText
            color: column.textColor
            font.pixelSize: column.reasonSize
            font.weight: Font.Medium
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        UserPhoto {
            objectName: "vehiclePicture"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: column.pictureEdge
            Layout.preferredHeight: column.pictureEdge
            size: column.pictureEdge
            placeholder: "assets/images/car.png"
        }
        VehicleInfoColumn {
            objectName: "vehicleInfo"
            Layout.fillWidth: true
            licensePlate: column.licensePlate
            vehicleType: column.vehicleType
            company: column.company
            fontSize: column.infoSize
            color: column.textColor
        }
    }

    // Portrait.
    Rectangle {
        objectName: "portraitBody"
        anchors.fill: parent
        visible: !page.landscape
        color: vehicle.backgroundColor

        AnimatedTextBox {
            id: prompt
            objectName: "driverPrompt"
            anchors.top: parent.top
            width: parent.width
            text: Tr.t("scan_driver_badge")
            textColor: "white"
            backgroundColor: Theme.green
        }
        VehicleColumn {
            anchors.top: prompt.bottom
            anchors.bottom: parent.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: page.width * 0.08
            anchors.rightMargin: page.width * 0.08
            anchors.topMargin: page.height * 0.04
            anchors.bottomMargin: page.height * 0.04
            pictureEdge: Math.min(page.width / 2, height * 0.45)
            statusText: vehicle.statusText
            reasonText: vehicle.reasonText
            textColor: vehicle.foregroundColor
            licensePlate: vehicle.licensePlate
            vehicleType: vehicle.vehicleTypeName
            company: vehicle.companyName
        }
    }

    // Landscape.
    RowLayout {
        anchors.fill: parent
        spacing: 0
        visible: page.landscape

        Banner {
            objectName: "vehicleBanner"
            Layout.preferredWidth: page.width * 0.4
            Layout.fillHeight: true
            screenSize: Qt.size(page.width, page.height)
            prompt: Tr.t("scan_driver_badge_")
            logoFile: vehicle.bannerLogo
            useCustomLogo: vehicle.useCustomLogo
            customLogo: vehicle.customLogo
            logoHeight: vehicle.logoHeight
            backgroundColor: vehicle.entry ? Theme.green : Theme.yellow
            textColor: vehicle.entry ? "white" : "black"
            scanDisabled: vehicle.scanDisabled
            mode: vehicle.recordMode
            showAlarmButton: vehicle.alarmButtonShown
            lineUnderLogo: doorLine
            onAlarmPressed: vehicle.pressAlarm(vehicle.recordMode)
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: vehicle.backgroundColor
            VehicleColumn {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.margins: page.width * 0.03
                anchors.verticalCenter: parent.verticalCenter
                statusSize: 32
                reasonSize: 24
                pictureEdge: Math.min(page.width / 4, parent.height * 0.45)
                statusText: vehicle.statusText
                reasonText: vehicle.reasonText
                textColor: vehicle.foregroundColor
                licensePlate: vehicle.licensePlate
                vehicleType: vehicle.vehicleTypeName
                company: vehicle.companyName
                infoSize: 20
            }
        }
    }

    Component {
        id: doorLine
        DoorLine {
            objectName: "doorLine"
            textFont: Qt.font({ pixelSize: page.width * 0.02, bold: true })
        }
    }

    footer: Loader {
        sourceComponent: vehicle.confirmationShown ? confirmBar : (page.landscape ? null : optionsBar)
    }

    Component {
        id: confirmBar
        Rectangle {
            objectName: "cancelConfirmation"
            color: "black"
            implicitHeight: confirmButton.implicitHeight + 16
            Button {
                id: confirmButton
                objectName: "confirmCancelButton"
                anchors.fill: parent
                anchors.margins: 8
                flat: true
                Material.background: "black"
                contentItem: Label {
                    text: Tr.t("click_here_to_confirm_cancel")
                    color: "white"
                    font.pixelSize: 28
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    wrapMode: Text.Wrap
                }
                onClicked: vehicle.confirmCancel()
            }
        }
    }

    Component {
        id: optionsBar
        OptionsBar {
            objectName: "vehicleOptionsBar"
            frame: page.frameState
            landscape: page.landscape
            screenSize: Qt.size(page.width, page.height)
        }
    }
}
