import QtQuick
import QtQuick.Controls
import Keltrin
import QtQuick.Layouts

// The modal "Checking for Server" dialog: a view over CheckServerDialogState. It shows what it is
// given and reports the button; the state decides everything else.
Popup {
    id: dialog

    property string title: "Checking for Server"
    property bool busy: true
    property string message: ""
    property string buttonLabel: "Cancel"

    signal buttonClicked()

    modal: true
    // Only the button closes it: a tap beside the dialog must not abandon the result.
    closePolicy: Popup.NoAutoClose
    anchors.centerIn: parent
    padding: 24

    background: Rectangle {
        objectName: "checkServerPanel"
        color: "#4CAF50"
        radius: 5
    }

    contentItem: ColumnLayout {
        spacing: 16

        Text {
            objectName: "checkServerTitle"
            Layout.alignment: Qt.AlignHCenter
            text: dialog.title
            color: "white"
            font.pointSize: 20
            font.bold: true
        }

        BusyIndicator {
            objectName: "checkServerSpinner"
            Layout.alignment: Qt.AlignHCenter
            visible: dialog.busy
            running: dialog.busy
        }

        Text {
            objectName: "checkServerMessage"
            Layout.alignment: Qt.AlignHCenter
            visible: !dialog.busy
            text: dialog.message
            color: "white"
            font.pointSize: 18
        }

        Button {
            id: button
            objectName: "checkServerButton"
            Layout.alignment: Qt.AlignHCenter
            text: KitRules.literalLabel(dialog.buttonLabel)
            onClicked: dialog.buttonClicked()

            background: Rectangle {
                implicitWidth: 96
                implicitHeight: 40
                color: button.down ? "#E0E0E0" : "white"
                radius: 4
            }
            contentItem: Text {
                text: button.text
                color: "black"
                font: button.font
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
        }
    }
}
