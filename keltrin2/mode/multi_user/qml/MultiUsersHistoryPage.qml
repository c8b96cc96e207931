import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Keltrin
import "qrc:/keltrin/base"
import "qrc:/keltrin/ui_kit"

// One recorded group passage: the vehicle card of a vehicle group, the group's banner, each
// person in the colours of their outcome with the reason under the name, and the time. A tap
// anywhere returns to the activity history.
PageFrame {
    id: page
    objectName: "multiUsersHistoryPage"

    pageState: MultiUsersHistoryPageState {
        id: history
    }
    title: Tr.t("activity_log")
    titleSize: width * 0.048
    showBackArrow: true
    onBackPressed: () => history.close()
    drawerEnableOpenDragGesture: false

    Rectangle {
        anchors.fill: parent
        color: "white"
        ColumnLayout {
            anchors.fill: parent
            spacing: 0
            VehicleDetails {
                objectName: "vehicleCard"
                Layout.fillWidth: true
                visible: history.hasVehicle
                foregroundColor: history.groupForeground
                backgroundColor: history.groupBackground
                licensePlate: history.licensePlate
                vehicleType: history.vehicleTypeName
                company: history.companyName
            }
            Repeater {
                model: history.bannerBands
                Rectangle {
                    required property var modelData
                    required property int index
                    objectName: "groupBand_" + index
                    property alias text: bandText.text
                    Layout.fillWidth: true
                    implicitHeight: bandText.implicitHeight + 16
                    color: modelData.background
                    Label {
                        id: bandText
                        anchors.centerIn: parent
                        width: parent.width - 16
                        horizontalAlignment: Text.AlignHCenter
                        text: modelData.text
                        color: modelData.foreground
                        font.pixelSize: modelData.fontSize
                        font.bold: true
                        wrapMode: Text.Wrap
                    }
                }
            }
            ListView {
                id: list
                objectName: "historyList"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
                model: history.rows
                delegate: Column {
                    id: entry
                    required property var modelData
                    required property int index
                    width: list.width
                    UserListTile {
                        objectName: "historyRow_" + entry.index
                        width: entry.width
                        name: entry.modelData.name
                        elideName: false
                        lines: entry.modelData.lines
                        textFont: Qt.font({ pixelSize: 18, bold: true })
                        tileColor: entry.modelData.background
                        Material.foreground: entry.modelData.foreground
                        picture: entry.modelData.picture
                        userId: entry.modelData.userId
                        lookUpPicture: entry.modelData.lookUpPicture
                        gender: entry.modelData.gender
                        pictureWidth: page.width * 0.2
                        screenWidth: page.width
                        PlainLabel {
                            objectName: "statusLine"
                            Layout.fillWidth: true
                            visible: text.length > 0
                            text: entry.modelData.statusText
                            font.pixelSize: 16
                            font.bold: true
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.Wrap
                        }
                        onClicked: history.close()
                    }
                    Rectangle { width: entry.width; height: 1; color: "white" }
                }
            }
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 56
                color: history.groupBackground
                Label {
                    objectName: "timeText"
                    anchors.fill: parent
                    anchors.margins: 8
                    text: history.timeText
                    color: history.groupForeground
                    font.pixelSize: 28
                    fontSizeMode: Text.HorizontalFit
                    minimumPixelSize: 16
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
            }
        }
        TapHandler {
            onTapped: history.close()
        }
    }
}
