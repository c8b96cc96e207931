import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Keltrin

// The user row of the lists (KtrCustomListTile): the name (upper case, one line), the row's
// further lines, any extra elements, and the photo at the end. Rows alternate white and
// 0xFFF5EAD5 unless a colour is given. The screen's state decides the lines (by the list kind
// and the profile); the row only shows them, as plain text.
ItemDelegate {
    id: root

    property int index: 0
    property string name
    property bool elideName: true
    // The lines under the name: identifier, times, zone, as the list kind asks.
    property var lines: []
    // The muster list's custom line, when it replaces the name lines.
    property string customLine
    property real customLineSize: 18
    property int customLineAlignment: Text.AlignLeft
    property font textFont: Qt.font({ pixelSize: 18, bold: true })
    property color tileColor: "transparent"     // transparent: by index
    property var picture: null
    property int userId: -1
    property bool lookUpPicture: false
    property bool isVehicle: false
    property int gender: -1
    property bool displayImages: true
    property bool genderFilter: false
    property real pictureWidth: 0                // 0: 0.18 × the screen width
    property real screenWidth: 800
    default property alias extraItems: extras.data

    // The photo the row looked up, for the screen to keep in its user record.
    signal pictureLoaded(var picture)

    padding: 0
    leftPadding: 5
    topPadding: 5
    rightPadding: 8
    bottomPadding: 5

    background: Rectangle {
        id: rowBackground
        objectName: "rowBackground"
        color: root.tileColor.a > 0 ? root.tileColor : KitRules.userRowColor(root.index)
    }

    contentItem: RowLayout {
        spacing: 8
        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 2
            Item { Layout.fillHeight: true }
            PlainLabel {
                objectName: "customLine"
                visible: root.customLine.length > 0
                Layout.fillWidth: true
                text: root.customLine
                font.pixelSize: root.customLineSize
                font.bold: true
                horizontalAlignment: root.customLineAlignment
                wrapMode: Text.Wrap
            }
            PlainLabel {
                objectName: "nameLine"
                visible: root.customLine.length === 0 && root.name.length > 0
                Layout.fillWidth: true
                text: root.name.toUpperCase()
                // Set rather than left to the text: a right-to-left layout then mirrors it to the
                // row's start, where a Latin name would otherwise stay at the far edge.
                horizontalAlignment: Text.AlignLeft
                font.pixelSize: root.textFont.pixelSize
                font.bold: true
                fontSizeMode: root.elideName ? Text.HorizontalFit : Text.FixedSize
                minimumPixelSize: 16
                elide: root.elideName ? Text.ElideRight : Text.ElideNone
                wrapMode: root.elideName ? Text.NoWrap : Text.Wrap
            }
            Repeater {
                model: root.customLine.length === 0 ? root.lines : []
                PlainLabel {
                    Layout.fillWidth: true
                    text: modelData
                    font: root.textFont
                    horizontalAlignment: Text.AlignLeft
                    elide: Text.ElideRight
                }
            }
            ColumnLayout {
                id: extras
                Layout.fillWidth: true
            }
            Item { Layout.fillHeight: true }
        }
        UserPhoto {
            objectName: "rowPhoto"
            Layout.alignment: Qt.AlignVCenter
            size: root.pictureWidth > 0 ? root.pictureWidth : root.screenWidth * 0.18
            Layout.preferredWidth: implicitWidth
            Layout.preferredHeight: implicitHeight
            picture: root.picture
            placeholder: root.isVehicle ? "assets/images/car.png" : "assets/images/unknown_user.png"
            backdrop: rowBackground.color
            showImages: root.displayImages
            genderFilter: root.genderFilter
            gender: root.gender
            userId: root.userId
            lookUpPicture: root.lookUpPicture
            onLoaded: bytes => root.pictureLoaded(bytes)
        }
    }
}
