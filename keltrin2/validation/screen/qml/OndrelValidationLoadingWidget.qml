import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Keltrin
import "qrc:/keltrin/ui_kit"

// The board modes' wait for the board: a pulsing "validating" text, the holder's photo, name and
// badge line as far as they are known, and a spinner; in a column in portrait, the photo at the
// left in landscape. Every line comes from OndrelValidationLoadingState.
Rectangle {
    id: root
    property UserValidationPageState screen: null
    property bool landscape: width > height
    property color textColor: "black"

    color: Theme.grey

    OndrelValidationLoadingState {
        id: waitState
        screen: root.screen
    }

    // The pulse of the status text: 0.3 to 1.0 and back, 1.5 s each way, while the view shows.
    property real pulse: 1.0
    SequentialAnimation on pulse {
        running: root.visible
        loops: Animation.Infinite
        NumberAnimation { from: 0.3; to: 1.0; duration: 1500; easing.type: Easing.InOutQuad }
        NumberAnimation { from: 1.0; to: 0.3; duration: 1500; easing.type: Easing.InOutQuad }
    }

    Component {
        id: statusText
        PlainLabel {
            objectName: "validatingText"
            text: Tr.t("validating_")
            color: root.textColor
            opacity: root.pulse
            font.pixelSize: 36
            font.bold: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
    }

    Component {
        id: holderLines
        Column {
            spacing: 6
            NameText {
                objectName: "boardNameLine"
                width: parent.width
                visible: text !== ""
                text: waitState.nameText
                color: root.textColor
            }
            PlainLabel {
                objectName: "boardBadgeLine"
                width: parent.width
                visible: waitState.badgeVisible
                text: waitState.badgeText
                color: root.textColor
                font.pixelSize: 22
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
            BusyIndicator {
                objectName: "boardSpinner"
                anchors.horizontalCenter: parent.horizontalCenter
                running: root.visible
            }
        }
    }

    Component {
        id: photo
        UserPhoto {
            objectName: "boardPhoto"
            showImages: waitState.photoVisible
            picture: waitState.picture
            placeholder: "assets/images/unknown_user.png"
            size: waitState.smallPhotoSize
            padding: 8
        }
    }

    Loader {
        anchors.fill: parent
        anchors.margins: 10
        sourceComponent: root.landscape ? landscapeLayout : portraitLayout
    }

    Component {
        id: portraitLayout
        ColumnLayout {
            objectName: "boardProgressPortrait"
            spacing: 8
            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredHeight: 3
                Loader {
                    anchors.centerIn: parent
                    width: parent.width
                    sourceComponent: statusText
                }
            }
            Item {
                Layout.fillWidth: true
                Layout.fillHeight: waitState.smallPhotoSize <= 0
                Layout.preferredHeight: waitState.smallPhotoSize > 0 ? waitState.smallPhotoSize + 16 : 7
                visible: waitState.photoVisible
                Loader {
                    anchors.fill: parent
                    sourceComponent: photo
                }
            }
            Loader {
                Layout.fillWidth: true
                sourceComponent: holderLines
                onLoaded: item.width = Qt.binding(() => width)
            }
        }
    }

    Component {
        id: landscapeLayout
        RowLayout {
            objectName: "boardProgressLandscape"
            spacing: 16
            Item {
                objectName: "boardPhotoBox"
                Layout.preferredWidth: waitState.photoBoxWidth(root.width)
                Layout.preferredHeight: root.height * 0.78
                Layout.alignment: Qt.AlignVCenter
                visible: waitState.photoVisible
                Loader {
                    anchors.centerIn: parent
                    width: waitState.smallPhotoSize > 0 ? Math.min(parent.width, waitState.smallPhotoSize + 16) : parent.width
                    height: waitState.smallPhotoSize > 0 ? Math.min(parent.height, waitState.smallPhotoSize + 16) : parent.height
                    sourceComponent: photo
                }
            }
            Flickable {
                id: rightPane
                Layout.fillWidth: true
                Layout.fillHeight: true
                contentHeight: rightColumn.height
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                Column {
                    id: rightColumn
                    width: parent.width
                    spacing: 12
                    y: Math.max(0, (rightPane.height - height) / 2)
                    Loader {
                        width: parent.width
                        sourceComponent: statusText
                        onLoaded: item.width = Qt.binding(() => width)
                    }
                    Loader {
                        width: parent.width
                        sourceComponent: holderLines
                        onLoaded: item.width = Qt.binding(() => width)
                    }
                }
            }
        }
    }
}
