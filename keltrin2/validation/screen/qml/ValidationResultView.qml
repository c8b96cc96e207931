import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Keltrin
import "qrc:/keltrin/ui_kit"

// The result in its colours (the normal result view): the status line and the reason, the
// holder's photo, name and badge line, the "submit" of a user's details, the company's message
// and an event refusal's "allow_access"; the photo at the left in landscape. A failed read or a door change shows a title and
// a message instead. Every line and colour comes from the state's `view`.
//
// Last come the scan options: in landscape the bar closes the right-hand column (portrait has it
// at the screen's foot, which the page draws), and a muster's user details end in an empty space
// a tenth of the screen's height instead.
Rectangle {
    id: root
    property var view: ({})
    property bool landscape: width > height
    property real screenHeight: height
    // The scan-option bar the landscape column ends with, when the view asks for it.
    property Component optionsBar: null
    signal submitUser()
    signal allowAccess()

    readonly property color textColor: view.foreground !== undefined ? view.foreground : "black"
    readonly property real photoEdge: view.photoSize > 0 ? view.photoSize : 0

    color: view.background !== undefined ? view.background : Theme.grey

    // A failed read or a door change.
    Loader {
        anchors.centerIn: parent
        width: parent.width - 32
        active: root.view.kind === "warning"
        sourceComponent: warningLines
    }
    Component {
        id: warningLines
        Column {
            objectName: "warningView"
            spacing: 12
            PlainLabel {
                objectName: "warningTitle"
                width: parent.width
                text: root.view.warningTitle || ""
                color: root.textColor
                font.pixelSize: 42
                font.weight: Font.ExtraBold
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
            PlainLabel {
                objectName: "warningMessage"
                width: parent.width
                text: root.view.warningMessage || ""
                color: root.textColor
                font.pixelSize: 26
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
        }
    }

    Component {
        id: statusBlock
        Column {
            spacing: 6
            PlainLabel {
                objectName: "statusTitle"
                width: parent.width
                text: root.view.statusTitle || ""
                color: root.textColor
                font.pixelSize: 40
                font.bold: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
            PlainLabel {
                objectName: "reasonLine"
                width: parent.width
                visible: root.view.reasonVisible === true
                text: root.view.reasonText || ""
                color: root.textColor
                font.pixelSize: root.view.reasonSize || 30
                font.weight: Font.Medium
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
        }
    }

    Component {
        id: holderLines
        Column {
            spacing: 4
            PlainLabel {
                objectName: "nameLine"
                width: parent.width
                topPadding: 16
                text: root.view.nameText || ""
                color: root.textColor
                font.pixelSize: root.view.nameSize || 36
                font.bold: true
                lineHeight: 1.0
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
            PlainLabel {
                objectName: "badgeLine"
                width: parent.width
                // 16 above, with the column's spacing.
                topPadding: 12
                visible: root.view.badgeVisible === true
                text: root.view.badgeText || ""
                color: root.textColor
                // The custom text that takes the line is sized by its length (DynamicFontSizeText).
                font.pixelSize: root.view.badgeSizedByLength ? KitRules.dynamicFontSize(text) : (root.view.badgeSize || 30)
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
            // The buttons are made only for the results that offer them.
            Loader {
                width: parent.width
                active: root.view.submitVisible === true
                visible: active
                sourceComponent: KtrButton {
                    objectName: "submitUserButton"
                    minimumHeight: 60
                    text: Tr.t("submit")
                    textFont: Qt.font({ pixelSize: 22, bold: true })
                    backgroundColor: "transparent"
                    foregroundColor: root.textColor
                    borderColor: root.textColor
                    onClicked: root.submitUser()
                }
            }
            PlainLabel {
                objectName: "companyMessage"
                width: parent.width
                visible: text !== ""
                text: root.view.companyMessage || ""
                color: root.textColor
                font.pixelSize: 24
                font.weight: Font.Medium
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
            // An event's refusal the operator may override.
            Loader {
                width: parent.width
                active: root.view.options === "allowAccess"
                visible: active
                sourceComponent: KtrButton {
                    objectName: "allowAccessButton"
                    minimumHeight: 60
                    text: Tr.t("allow_access")
                    textFont: Qt.font({ pixelSize: 22, bold: true })
                    backgroundColor: Theme.green
                    foregroundColor: root.textColor
                    borderColor: Theme.green
                    onClicked: root.allowAccess()
                }
            }
        }
    }

    Component {
        id: photo
        UserPhoto {
            objectName: "resultPhoto"
            showImages: root.view.photoVisible === true
            picture: root.view.picture
            placeholder: root.view.placeholder || "assets/images/unknown_user.png"
            size: root.photoEdge
            padding: 8
            backdrop: root.color
            genderFilter: root.view.genderFilter === true
            gender: root.view.gender !== undefined ? root.view.gender : -1
        }
    }

    // Only the layout of the screen's orientation is made. Once made it is kept, hidden while the
    // view shows something else: the result page is shown again for later reads, and the next
    // holder's result then only changes what it shows. The photo is made for each result that
    // shows one: a hidden picture would keep the last holder's texture.
    Loader {
        objectName: "details"
        anchors.fill: parent
        anchors.margins: 10
        readonly property bool wanted: root.view.kind === "details"
        property bool made: false
        active: wanted || made
        visible: wanted
        onLoaded: made = true
        sourceComponent: root.landscape ? detailsLandscape : detailsPortrait
    }

    // Portrait: from top to bottom.
    Component {
        id: detailsPortrait
        ColumnLayout {
            objectName: "detailsPortrait"
            spacing: 8
            Loader {
                Layout.fillWidth: true
                sourceComponent: statusBlock
                onLoaded: item.width = Qt.binding(() => width)
            }
            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Loader {
                    anchors.centerIn: parent
                    width: root.photoEdge > 0 ? Math.min(parent.width, root.photoEdge + 16) : parent.width
                    height: root.photoEdge > 0 ? Math.min(parent.height, root.photoEdge + 16) : parent.height
                    active: root.view.photoVisible === true
                    sourceComponent: photo
                }
            }
            Loader {
                Layout.fillWidth: true
                sourceComponent: holderLines
                onLoaded: item.width = Qt.binding(() => width)
            }
            Item {
                objectName: "resultSpacer"
                Layout.fillWidth: true
                Layout.preferredHeight: root.screenHeight * 0.1
                visible: root.view.options === "spacer"
            }
            PlainLabel {
                Layout.fillWidth: true
                visible: root.view.historyStampVisible === true
                text: root.view.historyStamp || ""
                color: root.textColor
                font.pixelSize: 18
                horizontalAlignment: Text.AlignHCenter
            }
        }

    }

    // Landscape: the photo in a panel at the left, the lines at the right.
    Component {
        id: detailsLandscape
        RowLayout {
            objectName: "detailsLandscape"
            spacing: 16
            Item {
                Layout.preferredWidth: root.width * (root.width > 900 ? 0.48 : root.width > 600 ? 0.40 : 0.35)
                Layout.preferredHeight: root.height * 0.78
                Layout.alignment: Qt.AlignVCenter
                visible: root.view.photoVisible === true
                Loader {
                    anchors.fill: parent
                    active: root.view.photoVisible === true
                    sourceComponent: photo
                }
            }
            Flickable {
                id: rightPane
                // Each result starts at the top, the one before may have been scrolled.
                Connections {
                    target: root
                    function onViewChanged() { rightPane.contentY = 0 }
                }
                Layout.fillWidth: true
                Layout.fillHeight: true
                contentHeight: rightColumn.height
                // Scrolls only when the lines do not fit: a tap on a result that fits leaves the screen.
                interactive: contentHeight > height
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                Column {
                    id: rightColumn
                    width: parent.width
                    spacing: 12
                    // Centred while it fits, scrolled from the top once it does not.
                    y: Math.max(0, (rightPane.height - height) / 2)
                    Loader {
                        width: parent.width
                        sourceComponent: statusBlock
                        onLoaded: item.width = Qt.binding(() => width)
                    }
                    Loader {
                        width: parent.width
                        sourceComponent: holderLines
                        onLoaded: item.width = Qt.binding(() => width)
                    }
                    PlainLabel {
                        width: parent.width
                        visible: root.view.historyStampVisible === true
                        text: root.view.historyStamp || ""
                        color: root.textColor
                        font.pixelSize: 18
                        horizontalAlignment: Text.AlignHCenter
                    }
                    Item {
                        objectName: "resultSpacer"
                        width: parent.width
                        height: root.screenHeight * 0.1
                        visible: root.view.options === "spacer"
                    }
                    Loader {
                        width: parent.width
                        active: root.view.options === "bar" && root.optionsBar !== null
                        visible: active && item !== null && item.elements.length > 0
                        sourceComponent: root.optionsBar
                    }
                }
            }
        }
    }
}
