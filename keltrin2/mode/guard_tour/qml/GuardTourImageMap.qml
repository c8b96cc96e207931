import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Keltrin
import GuardTour
import "qrc:/keltrin/ui_kit"
import "qrc:/guard_tour_feature/widgets"

// The active tour's map image with a pin per checkpoint, the user's own place, the status box,
// the warning of checkpoints without a place and the card of the tapped checkpoint. The image
// pans and zooms; pins and dot move with it. Every decision is GuardTourMapState's.
Rectangle {
    id: root
    objectName: "imageMap"
    required property GuardTourMapState map
    required property var texts
    required property color primary

    color: "#1E293B"
    clip: true

    readonly property var fitted: root.map.revision >= 0 ? root.map.fit(width, height) : ({})
    readonly property bool hasSelection: root.map.selected.name !== undefined

    Label {
        objectName: "mapUnavailable"
        anchors.centerIn: parent
        visible: !root.map.hasImage
        text: root.texts.gt_map_unavailable
        color: "#94A3B8"
        font.pixelSize: 15
    }

    Flickable {
        id: viewer
        objectName: "mapViewer"
        visible: root.map.hasImage
        x: root.fitted.left
        y: root.fitted.top
        width: root.fitted.width
        height: root.fitted.height
        clip: true
        // The pan-and-zoom view's own limits: never smaller than the whole image.
        readonly property real minimumZoom: 1
        readonly property real maximumZoom: 5
        property real zoom: 1
        contentWidth: width * zoom
        contentHeight: height * zoom
        boundsBehavior: Flickable.StopAtBounds

        // Zooms to `next`, keeping the image's point under (px, py) of the view where it is.
        function zoomAt(next, px, py) {
            const target = Math.max(minimumZoom, Math.min(maximumZoom, next))
            const cx = (contentX + px) / zoom
            const cy = (contentY + py) / zoom
            zoom = target
            contentX = Math.max(0, Math.min(contentWidth - width, cx * target - px))
            contentY = Math.max(0, Math.min(contentHeight - height, cy * target - py))
            root.map.setMapScale(target)
        }

        Connections {
            target: root.map
            function onTransformReset() {
                viewer.zoom = 1
                viewer.contentX = 0
                viewer.contentY = 0
            }
        }

        Item {
            id: mapLayer
            objectName: "mapLayer"
            width: viewer.width
            height: viewer.height
            scale: viewer.zoom
            transformOrigin: Item.TopLeft

            MapImage {
                id: image
                objectName: "mapImage"
                anchors.fill: parent
                image: root.map.image
            }
            Label {
                objectName: "mapDecodeFailed"
                anchors.centerIn: parent
                visible: !image.drawable
                text: root.texts.gt_map_decode_failed
                color: "#94A3B8"
            }

            onWidthChanged: root.map.setPinBox(width, height)
            onHeightChanged: root.map.setPinBox(width, height)
            Component.onCompleted: root.map.setPinBox(width, height)

            // The pins, updated in place: a zoom step moves and scales them, nothing more.
            Repeater {
                model: root.map.pinModel
                delegate: Item {
                    id: pin
                    required property var pinId
                    required property string pinName
                    required property color colour
                    required property bool selected
                    required property real pinLeft
                    required property real pinTop
                    required property real unitWidth
                    required property real pinScale
                    required property real tipOffset
                    required property bool tipAtTop
                    objectName: "mapPin_" + pinId
                    x: pinLeft
                    y: pinTop
                    // Drawn at unit scale and shown scaled: a zoom repaints and relays nothing.
                    width: unitWidth
                    height: 30
                    scale: pinScale
                    transformOrigin: Item.TopLeft

                    // The selected checkpoint's gold glow.
                    Rectangle {
                        visible: pin.selected
                        x: -2
                        y: (pin.tipAtTop ? 6 : 0) - 2
                        width: parent.width + 4
                        height: 28
                        radius: 12
                        color: "transparent"
                        border.color: "#99FFD700"
                        border.width: 4
                    }
                    MessagePin {
                        anchors.fill: parent
                        fillColour: pin.colour
                        selected: pin.selected
                        tipAtTop: pin.tipAtTop
                        tipOffset: pin.tipOffset
                        pinScale: pin.pinScale
                    }
                    PlainLabel {
                        x: 4
                        y: pin.tipAtTop ? 6 : 0
                        width: parent.width - 8
                        height: 24
                        verticalAlignment: Text.AlignVCenter
                        horizontalAlignment: Text.AlignHCenter
                        text: pin.pinName
                        color: "white"
                        font.bold: true
                        font.pixelSize: 11
                        lineHeight: 1
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                    TapHandler { onTapped: root.map.tapPin(pin.pinId) }
                }
            }

            // The user's own place: a blue dot with a white ring and a soft glow.
            Item {
                objectName: "mapUserDot"
                readonly property var place: root.map.userDot
                visible: place.x !== undefined
                x: visible ? Math.max(0, Math.min(mapLayer.width, place.x / root.map.imageWidth * mapLayer.width)) : 0
                y: visible ? Math.max(0, Math.min(mapLayer.height, place.y / root.map.imageHeight * mapLayer.height)) : 0
                Rectangle {
                    anchors.centerIn: parent
                    width: 28; height: 28; radius: 14
                    color: "#332563EB"
                }
                Rectangle {
                    anchors.centerIn: parent
                    width: 16; height: 16; radius: 8
                    color: "#2563EB"
                    border.color: "white"
                    border.width: 2
                }
            }
        }

        PinchHandler {
            target: null
            property real startZoom: 1
            onActiveChanged: if (active) startZoom = viewer.zoom
            onActiveScaleChanged: viewer.zoomAt(startZoom * activeScale, centroid.position.x, centroid.position.y)
        }
        WheelHandler {
            acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad
            onWheel: event => viewer.zoomAt(viewer.zoom * Math.pow(1.0015, event.angleDelta.y), point.position.x,
                                            point.position.y)
        }
    }

    // The status box: what is scanned, what remains, the next checkpoint and its time.
    Rectangle {
        id: statusBox
        objectName: "mapStatusBox"
        visible: root.map.hasImage && root.fitted.showStatusBox === true
        x: 12
        y: 8
        width: root.width - 24
        height: statusColumn.implicitHeight + 20
        radius: 12
        color: "#F2FFFFFF"
        border.color: root.map.status.allScanned ? "#BBF7D0" : "#E5E7EB"
        Column {
            id: statusColumn
            x: 10
            y: 10
            width: parent.width - 20
            spacing: 8
            Row {
                spacing: 8
                InfoPill {
                    objectName: "mapScannedPill"
                    background: "#DCFCE7"; foreground: "#16A34A"; icon: "check_circle"
                    text: root.map.status.scannedText
                }
                InfoPill {
                    objectName: "mapRemainingPill"
                    visible: !root.map.status.allScanned
                    background: "#FEE2E2"; foreground: "#DC2626"; icon: "radio_unchecked"
                    text: root.map.status.remainingText
                }
            }
            Row {
                visible: root.map.status.allScanned === true
                spacing: 6
                GtIcon { name: "celebration"; color: "#16A34A"; size: 18 }
                Label {
                    width: statusColumn.width - 24
                    text: root.texts.gt_all_checkpoints_scanned
                    color: "#16A34A"
                    font.bold: true
                    wrapMode: Text.Wrap
                }
            }
            Row {
                visible: !root.map.status.allScanned
                spacing: 6
                GtIcon { name: "arrow_forward"; color: "#2563EB"; size: 18 }
                Label { text: root.texts.gt_next_colon; color: "#2563EB"; font.bold: true }
                PlainLabel {
                    objectName: "mapNextName"
                    width: statusColumn.width - 100
                    text: root.map.status.nextName
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }
            Row {
                visible: !root.map.status.allScanned && root.map.status.timeToNext.length > 0
                leftPadding: 24
                spacing: 6
                GtIcon { name: "schedule"; color: "#6B7280"; size: 16 }
                PlainLabel {
                    objectName: "mapTimeToNext"
                    text: root.map.status.timeToNext
                    color: "#4B5563"
                    font.pixelSize: 13
                }
            }
        }
    }

    // The checkpoints that have no place on this view.
    Rectangle {
        objectName: "mapUnmappedWarning"
        visible: root.map.hasImage && root.map.unmappedText.length > 0
        x: 12
        // Under the status box when it shows, so that neither hides the other's text.
        y: statusBox.visible ? Math.max(54, statusBox.y + statusBox.height + 6) : 54
        width: root.width - 24
        height: warningText.implicitHeight + 16
        radius: 10
        color: "#FFFBEB"
        border.color: "#FDE68A"
        PlainLabel {
            id: warningText
            objectName: "mapUnmappedText"
            x: 10
            y: 8
            width: parent.width - 20
            text: root.map.unmappedText
            color: "#92400E"
            font.pixelSize: 12
            font.weight: Font.DemiBold
            wrapMode: Text.Wrap
        }
    }

    // The tapped checkpoint's card, under the image when there is room for it.
    Pane {
        objectName: "mapSelectedCard"
        visible: root.map.hasImage && root.hasSelection && root.fitted.showCard === true
        x: 12
        y: root.fitted.cardTop !== undefined ? root.fitted.cardTop : 0
        width: root.width - 24
        padding: 12
        Material.elevation: 6
        Material.background: "white"
        background: Rectangle { radius: 14; color: "white" }
        contentItem: Column {
            spacing: 10
            Row {
                width: parent.width
                spacing: 8
                GtIcon { name: "place"; color: root.primary; size: 22; anchors.verticalCenter: parent.verticalCenter }
                PlainLabel {
                    objectName: "mapCardName"
                    width: parent.width - 72
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.map.selected.name || ""
                    font.pixelSize: 16
                    font.bold: true
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                ToolButton {
                    objectName: "mapCardClose"
                    width: 36
                    height: 36
                    anchors.verticalCenter: parent.verticalCenter
                    contentItem: Item { SvgIcon { anchors.centerIn: parent; name: "close"; size: 20; color: "#4B5563" } }
                    onClicked: root.map.clearSelection()
                }
            }
            Flow {
                width: parent.width
                spacing: 8
                InfoPill {
                    objectName: "mapCardStatus"
                    background: root.map.selected.scanned ? "#DCFCE7" : "#FFF7ED"
                    foreground: root.map.selected.scanned ? "#166534" : "#9A3412"
                    icon: root.map.selected.scanned ? "check_circle" : "pending"
                    text: root.map.selected.scanned ? root.texts.gt_scanned : root.texts.gt_unscanned_label
                }
                InfoPill {
                    objectName: "mapCardPosition"
                    background: "#DBEAFE"; foreground: "#1E40AF"; icon: "numbered"
                    text: root.map.selected.positionText || ""
                }
                InfoPill {
                    visible: root.map.selected.next === true
                    background: "#FEF3C7"; foreground: "#92400E"; icon: "flag"
                    text: root.map.selected.nextText || ""
                }
                InfoPill {
                    objectName: "mapCardTime"
                    visible: (root.map.selected.timeText || "").length > 0
                    background: "#F3E8FF"; foreground: "#6B21A8"; icon: "schedule"
                    text: root.map.selected.timeText || ""
                }
            }
        }
    }

    // No position source on this device: the map says so instead of showing a dot.
    Rectangle {
        objectName: "mapLocationOff"
        visible: root.map.hasImage && root.map.locationOff
        anchors.left: parent.left
        anchors.bottom: parent.bottom
        anchors.margins: 12
        width: locationRow.implicitWidth + 20
        height: 30
        radius: 15
        color: "#E6111827"
        Row {
            id: locationRow
            anchors.centerIn: parent
            spacing: 6
            SvgIcon { name: "location_pin"; color: "#CBD5E1"; size: 16; anchors.verticalCenter: parent.verticalCenter }
            Label {
                anchors.verticalCenter: parent.verticalCenter
                text: Tr.t("map_location_off")
                color: "#E2E8F0"
                font.pixelSize: 12
            }
        }
    }

    // A fully rounded label: icon (15) and bold text (13) in one colour.
    component InfoPill: Rectangle {
        id: pill
        property color foreground
        property color background
        color: background
        property string icon
        property string text
        implicitWidth: pillRow.implicitWidth + 16
        implicitHeight: 26
        width: implicitWidth
        height: implicitHeight
        radius: height / 2
        Row {
            id: pillRow
            anchors.centerIn: parent
            spacing: 4
            GtIcon { name: pill.icon; color: pill.foreground; size: 15; anchors.verticalCenter: parent.verticalCenter }
            PlainLabel {
                anchors.verticalCenter: parent.verticalCenter
                text: pill.text
                color: pill.foreground
                font.pixelSize: 13
                font.bold: true
            }
        }
    }
}
