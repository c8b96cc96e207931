import QtQuick

// The viewfinder over a camera preview: everything but a centred square dimmed, and the square's
// corners marked. The square's side follows the width only, so on a wide, low area it is taller
// than the area and the dimming shows left and right of it only.
Canvas {
    id: overlay
    property color overlayColor: Qt.rgba(0, 0, 0, 0.54)
    property color cornerColor: "#0D47A1"
    property real strokeWidth: 5
    property real cornerLength: 30
    readonly property real side: width * 0.7

    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()
    onOverlayColorChanged: requestPaint()
    onCornerColorChanged: requestPaint()

    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        const left = (width - side) / 2
        const top = (height - side) / 2
        ctx.fillStyle = overlayColor
        ctx.beginPath()
        ctx.rect(0, 0, width, height)
        ctx.rect(left, top, side, side)
        ctx.fillRule = Qt.OddEvenFill
        ctx.fill()

        ctx.strokeStyle = cornerColor
        ctx.lineWidth = strokeWidth
        ctx.lineCap = "square"
        const right = left + side
        const bottom = top + side
        const l = cornerLength
        const corners = [[left, top, 1, 1], [right, top, -1, 1], [left, bottom, 1, -1], [right, bottom, -1, -1]]
        ctx.beginPath()
        for (let i = 0; i < corners.length; ++i) {
            const c = corners[i]
            ctx.moveTo(c[0], c[1]); ctx.lineTo(c[0] + c[2] * l, c[1])
            ctx.moveTo(c[0], c[1]); ctx.lineTo(c[0], c[1] + c[3] * l)
        }
        ctx.stroke()
    }
}
