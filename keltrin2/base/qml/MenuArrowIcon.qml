import QtQuick

// The drawer button's icon: three bars that turn into an arrow pointing back as `progress` goes
// from 0 to 1 (the frame runs it while a drawer opens and back while it closes). It points
// towards the start of the reading direction.
Canvas {
    id: root
    property real progress: 0
    property color color: "white"
    property bool mirrored: false

    implicitWidth: 24
    implicitHeight: 24
    onProgressChanged: requestPaint()
    onColorChanged: requestPaint()
    onMirroredChanged: requestPaint()

    function mix(a, b) { return a + (b - a) * progress }

    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        ctx.save()
        ctx.scale(width / 24, height / 24)
        if (mirrored) {
            ctx.translate(24, 0)
            ctx.scale(-1, 1)
        }
        ctx.strokeStyle = root.color
        ctx.lineWidth = 2
        ctx.lineCap = "square"
        // Each bar from its start to its end, bar to arrow: the middle one becomes the shaft, the
        // outer ones the head.
        const bars = [
            [3, 7, 21, 7, 4, 12, 11.5, 4.5],
            [3, 12, 21, 12, 4, 12, 20, 12],
            [3, 17, 21, 17, 4, 12, 11.5, 19.5]
        ]
        for (const bar of bars) {
            ctx.beginPath()
            ctx.moveTo(mix(bar[0], bar[4]), mix(bar[1], bar[5]))
            ctx.lineTo(mix(bar[2], bar[6]), mix(bar[3], bar[7]))
            ctx.stroke()
        }
        ctx.restore()
    }
}
