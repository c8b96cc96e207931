import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Keltrin

// The screen of a managed reader waiting for an administrator's approval: the logo, the name,
// what it waits for, a spinner and the current step. No controls, no app bar: the operator can
// only wait. The texts are the product's fixed English ones.
Page {
    id: page
    objectName: "approvalWaitingPage"

    background: Rectangle { color: "#F5F5F5" }

    ApprovalWaitingPageState {
        id: approval
        size: Qt.size(page.width, page.height)
    }

    Flickable {
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, column.implicitHeight + 48)
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Column {
            id: column
            anchors.centerIn: parent
            width: Math.min(parent.width - 48, 560)
            spacing: 16

            Image {
                objectName: "approvalLogo"
                anchors.horizontalCenter: parent.horizontalCenter
                width: 120
                height: 120
                source: Theme.assetUrl("assets/ktrlogo.png")
                fillMode: Image.PreserveAspectFit
            }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: "Keltrin"
                font.pixelSize: 28
                font.bold: true
                color: "#424242"
            }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: "Awaiting Administrator Approval"
                font.pixelSize: 18
                color: "#757575"
            }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: "Please wait while your device registration is being reviewed..."
                font.pixelSize: 14
                color: "#9E9E9E"
            }
            BusyIndicator {
                anchors.horizontalCenter: parent.horizontalCenter
                running: page.visible
            }
            Text {
                objectName: "approvalStatus"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                textFormat: Text.PlainText
                text: approval.statusText
                font.pixelSize: 12
                color: "#9E9E9E"
            }
        }
    }
}
