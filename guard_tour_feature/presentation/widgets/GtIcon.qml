import QtQuick

// One of the package's line icons, drawn in one colour at any size. The shapes are this
// package's own, on a 24-unit grid.
Canvas {
    id: root
    property string name
    property color color: "black"
    property real size: 24
    width: size
    height: size

    readonly property string circle: "M21 12a9 9 0 1 1-18 0a9 9 0 1 1 18 0z"
    readonly property string cloud: "M7 19h10a4 4 0 0 0 0.6-7.96A6 6 0 0 0 6.2 9.2A5 5 0 0 0 7 19z"
    readonly property var shapes: ({
        "schedule": [circle, "M12 7v5l3.5 3.5"],
        "cloud": [cloud],
        "cloud_upload": [cloud, "M12 17v-6M9.5 13.5L12 11l2.5 2.5"],
        "cloud_done": [cloud, "M9 14.5l2.2 2.2 4-4.2"],
        "error": [circle, "M12 7.5v5.5M12 16v0.8"],
        "warning": ["M12 3.5L2.5 20h19z", "M12 10v4.5M12 17v0.8"],
        "pause_circle": [circle, "M10 9v6M14 9v6"],
        "check_circle": [circle, "M8 12.5l3 3 5-6"],
        "refresh": ["M19 12a7 7 0 1 1-2.05-4.95", "M19.5 4.5v4h-4"],
        "cancel": [circle, "M9 9l6 6M15 9l-6 6"],
        "delete": ["M5 7h14M10 7V4.5h4V7M7 7l1 13h8l1-13M10.5 10.5v6M13.5 10.5v6"],
        "inbox": ["M4 13l2.5-8h11l2.5 8v6H4z", "M4 13h5l1 2.5h4l1-2.5h5"],
        "image": ["M4 5h16v14H4z", "M4 16l5-5 4 4 2.5-2.5L20 17", "M15.5 8.5v0.5"],
        "video": ["M3 6.5h12.5v11H3z", "M15.5 10.5l5-3v9l-5-3"],
        "audio": ["M12 3.5a3 3 0 0 0-3 3v5a3 3 0 0 0 6 0v-5a3 3 0 0 0-3-3z", "M6 11a6 6 0 0 0 12 0M12 17v3.5"],
        "file": ["M6 3h8l4 4v14H6z", "M14 3v4h4"],
        "expand_more": ["M6 9l6 6 6-6"],
        "expand_less": ["M6 15l6-6 6 6"],
        "close": ["M6 6l12 12M18 6L6 18"],
        "play": ["M8 5.5v13l10.5-6.5z"],
        "pause": ["M8.5 5.5v13M15.5 5.5v13"],
        "skip_previous": ["M6.5 6v12", "M18 6v12l-9-6z"],
        "skip_next": ["M17.5 6v12", "M6 6v12l9-6z"],
        "videocam_off": ["M3 6.5h12.5v11H3z", "M15.5 10.5l5-3v9l-5-3", "M3 3l18 18"]
    })

    onNameChanged: requestPaint()
    onColorChanged: requestPaint()
    onSizeChanged: requestPaint()

    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        const parts = shapes[name] || []
        ctx.scale(width / 24, height / 24)
        ctx.strokeStyle = color
        ctx.lineWidth = 2
        ctx.lineCap = "round"
        ctx.lineJoin = "round"
        for (let i = 0; i < parts.length; ++i) {
            ctx.beginPath()
            ctx.path = parts[i]
            ctx.stroke()
        }
    }
}
