import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Keltrin

// The forms' cropper: the picture with a crop frame of the chosen ratio over it (the picture's
// own, square, 2:3), which the operator drags into place and narrows with the slider; "crop"
// hands over the frame as fractions of the picture, anything else cancels. Each dialog answers
// once.
Dialog {
    id: root

    property url source
    property size pictureSize: Qt.size(1, 1)
    // [{ label, width, height }, …], the first chosen at start.
    property var presets: []
    property int presetIndex: 0
    signal cropped(rect fraction)
    signal cancelled()

    // The preset's largest frame, the share of it kept, and the frame's centre.
    property rect base: Qt.rect(0, 0, 1, 1)
    property real zoom: 1
    property real centreX: 0.5
    property real centreY: 0.5
    readonly property rect fraction: {
        const width = base.width * zoom
        const height = base.height * zoom
        return Qt.rect(Math.min(Math.max(centreX - width / 2, 0), 1 - width),
                       Math.min(Math.max(centreY - height / 2, 0), 1 - height), width, height)
    }

    function choosePreset(index) {
        if (index < 0 || index >= presets.length)
            return
        presetIndex = index
        base = ImageCapture.presetRect(pictureSize, presets[index].width, presets[index].height)
        zoom = 1
        centreX = 0.5
        centreY = 0.5
    }
    Component.onCompleted: choosePreset(0)

    property bool answered: false
    function answer(crop) {
        if (answered)
            return
        answered = true
        if (crop)
            cropped(fraction)
        else
            cancelled()
        close()
    }

    modal: true
    anchors.centerIn: Overlay.overlay
    width: parent ? Math.min(parent.width - 32, 760) : 600
    height: parent ? Math.min(parent.height - 32, 760) : 600
    closePolicy: Popup.CloseOnEscape
    onClosed: answer(false)

    header: PlainLabel {
        objectName: "cropTitle"
        text: root.title
        font.pixelSize: 18
        font.bold: true
        elide: Text.ElideRight
        topPadding: 20
        leftPadding: 24
        rightPadding: 24
    }

    contentItem: ColumnLayout {
        spacing: 12

        Item {
            id: stage
            objectName: "cropStage"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true

            Image {
                id: picture
                objectName: "cropPicture"
                anchors.fill: parent
                source: root.source
                fillMode: Image.PreserveAspectFit
                autoTransform: true
                cache: false
                asynchronous: true
            }

            // Where the picture is drawn inside the stage.
            readonly property real shownX: (width - picture.paintedWidth) / 2
            readonly property real shownY: (height - picture.paintedHeight) / 2

            Rectangle {
                id: frameBox
                objectName: "cropFrame"
                x: stage.shownX + root.fraction.x * picture.paintedWidth
                y: stage.shownY + root.fraction.y * picture.paintedHeight
                width: root.fraction.width * picture.paintedWidth
                height: root.fraction.height * picture.paintedHeight
                color: "transparent"
                border.color: "white"
                border.width: 2
                visible: picture.status === Image.Ready

                // The rest of the picture, dimmed.
                Rectangle { x: -frameBox.x; y: -frameBox.y; width: stage.width; height: frameBox.y; color: "#80000000" }
                Rectangle {
                    x: -frameBox.x; y: frameBox.height; width: stage.width
                    height: stage.height - frameBox.y - frameBox.height; color: "#80000000"
                }
                Rectangle { x: -frameBox.x; y: 0; width: frameBox.x; height: frameBox.height; color: "#80000000" }
                Rectangle {
                    x: frameBox.width; y: 0; width: stage.width - frameBox.x - frameBox.width
                    height: frameBox.height; color: "#80000000"
                }

                DragHandler {
                    id: move
                    target: null
                    property real startX: 0.5
                    property real startY: 0.5
                    onActiveChanged: if (active) {
                        startX = root.fraction.x + root.fraction.width / 2
                        startY = root.fraction.y + root.fraction.height / 2
                    }
                    onTranslationChanged: {
                        if (!active || picture.paintedWidth <= 0 || picture.paintedHeight <= 0)
                            return
                        const halfWidth = root.fraction.width / 2
                        const halfHeight = root.fraction.height / 2
                        root.centreX = Math.min(Math.max(startX + translation.x / picture.paintedWidth, halfWidth), 1 - halfWidth)
                        root.centreY = Math.min(Math.max(startY + translation.y / picture.paintedHeight, halfHeight), 1 - halfHeight)
                    }
                }
            }
        }

        Flow {
            objectName: "cropPresets"
            Layout.fillWidth: true
            spacing: 4
            Repeater {
                model: root.presets
                delegate: RadioButton {
                    required property var modelData
                    required property int index
                    objectName: "cropPreset_" + index
                    text: modelData.label
                    checked: index === root.presetIndex
                    Material.accent: "black"
                    onClicked: root.choosePreset(index)
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            SvgIcon { name: "crop"; color: "black"; size: 24 }
            Slider {
                objectName: "cropSize"
                Layout.fillWidth: true
                from: 0.2
                to: 1
                value: root.zoom
                Material.accent: "black"
                onMoved: root.zoom = value
            }
        }
    }

    footer: DialogButtonBox {
        Button {
            objectName: "cropCancelButton"
            text: Tr.t("cancel")
            flat: true
            Material.foreground: "black"
            onClicked: root.answer(false)
        }
        Button {
            objectName: "cropAcceptButton"
            text: Tr.t("crop")
            flat: true
            Material.foreground: "black"
            onClicked: root.answer(true)
        }
    }
}
