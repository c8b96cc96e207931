import QtQuick
import QtQuick.Controls
import Keltrin
import "qrc:/keltrin/ui_kit"

// The options bar under a page's body: the scan options of the page's record mode (or the login
// or board strip) as a white strip of the full width, the buttons spread evenly and scrolled
// sideways when they do not fit. Each button is 15 % of the screen's width wide in portrait and
// 5 % in landscape; the strip is 10 % of the screen's height high in portrait, 14 % in landscape.
Rectangle {
    id: root
    property PageFrameState frame
    property bool landscape: false
    property size screenSize: Qt.size(width, 600)
    // The strip under a validation result: its own elements, colours and presses.
    property bool fromValidationPage: false
    // The strip under a group that holds people (the multi-user screen): no GPS status.
    property bool fromMultiEntryValidationPage: false
    property var source: !frame ? [] : fromValidationPage ? frame.validationOptionElements
                                     : fromMultiEntryValidationPage ? frame.multiEntryOptionElements
                                     : frame.optionElements
    property color iconColor: "black"
    // The page's actions: a toast or the snack bar stands clear of them.
    readonly property bool toastStaysClear: true

    readonly property real buttonWidth: screenSize.width * (landscape ? 0.05 : 0.15)
    readonly property real iconSize: Math.min(landscape ? 35 : 55, buttonWidth, stripHeight - 8)
    readonly property real stripHeight: screenSize.height * (landscape ? 0.14 : 0.10)
    // The status indicators take their room only once their area has registered them.
    readonly property var elements: !frame ? [] : source.filter(element =>
        (element !== "connectionStatus" || frame.connectionStatusComponent != "")
        && (element !== "gpsStatus" || frame.gpsStatusComponent != ""))
    readonly property real gap: Math.max(0, (width - elements.length * buttonWidth) / (elements.length + 1))

    color: "white"
    implicitHeight: stripHeight + 20

    Flickable {
        anchors.fill: parent
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        contentWidth: row.width
        contentHeight: height
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Row {
            id: row
            height: parent.height
            leftPadding: root.gap
            rightPadding: root.gap
            spacing: root.gap

            Repeater {
                model: root.elements
                delegate: Item {
                    required property string modelData
                    objectName: "option_" + modelData
                    width: root.buttonWidth
                    height: row.height

                    Loader {
                        anchors.centerIn: parent
                        active: modelData === "connectionStatus" || modelData === "gpsStatus"
                        readonly property url component: !root.frame ? ""
                            : modelData === "connectionStatus" ? root.frame.connectionStatusComponent
                            : root.frame.gpsStatusComponent
                        source: active ? component : ""
                        onLoaded: {
                            if ("size" in item) item.size = Qt.binding(() => root.screenSize)
                            if ("boxWidth" in item) item.boxWidth = Qt.binding(() => root.buttonWidth)
                        }
                    }
                    ToolButton {
                        objectName: "optionButton_" + modelData
                        anchors.fill: parent
                        visible: modelData !== "connectionStatus" && modelData !== "gpsStatus"
                        flat: true
                        contentItem: Item {
                            SvgIcon {
                                anchors.centerIn: parent
                                size: root.iconSize
                                name: ({ sledStatus: "ic_grabba", ocr: "ocr", barcode: "barcode", mrz: "ic_mrz",
                                         search: "search", visitor: "ic_visitor",
                                         faceRecognition: "face_recognition" })[modelData] || ""
                                color: modelData === "sledStatus" && root.frame ? root.frame.sledStatusColor : root.iconColor
                            }
                        }
                        onClicked: root.fromValidationPage ? root.frame.pressFromValidation(modelData)
                                                           : root.frame.press(modelData, true)
                    }
                }
            }
        }
    }
}
