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
    readonly property string cameraBody: "M3 8h4l2-3h6l2 3h4v11H3z"
    readonly property string flashlight: "M7 3h10v3.5l-2 3V21H9V9.5l-2-3z"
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
        "videocam_off": ["M3 6.5h12.5v11H3z", "M15.5 10.5l5-3v9l-5-3", "M2.5 3.5l19 17"],
        "photo_camera": [cameraBody, "M15.5 13a3.5 3.5 0 1 1-7 0a3.5 3.5 0 1 1 7 0z"],
        "cameraswitch": [cameraBody, "M8.8 12.5a3.3 3.3 0 0 1 5.9-1.6M15.2 13.5a3.3 3.3 0 0 1-5.9 1.6", "M15 9v2h-2M9 17v-2h2"],
        "flashlight_off": [flashlight, "M3.5 3.5l17 17"],
        "flashlight_on": [flashlight, "M12 12.5v2.5", "M4 4.5l1.8 1.2M20 4.5l-1.8 1.2M12 1v0.5"],
        "close": ["M6 6l12 12M18 6L6 18"],
        "audio": ["M12 3.5a3 3 0 0 0-3 3v5a3 3 0 0 0 6 0v-5a3 3 0 0 0-3-3z", "M6 11a6 6 0 0 0 12 0M12 17v3.5"],
        "file": ["M6 3h8l4 4v14H6z", "M14 3v4h4"],
        "expand_more": ["M6 9l6 6 6-6"],
        "expand_less": ["M6 15l6-6 6 6"],
        "play": ["M8 5.5v13l10.5-6.5z"],
        "pause": ["M8.5 5.5v13M15.5 5.5v13"],
        "skip_previous": ["M6.5 6v12", "M18 6v12l-9-6z"],
        "skip_next": ["M17.5 6v12", "M6 6v12l9-6z"],
        "map": ["M3 6.5l6-2.5 6 2.5 6-2.5v13.5l-6 2.5-6-2.5-6 2.5z", "M9 4v13.5M15 6.5v13.5"],
        "place": ["M12 21s-6.5-6.2-6.5-11a6.5 6.5 0 0 1 13 0c0 4.8-6.5 11-6.5 11z", "M12 8v0.8"],
        "arrow_forward": ["M4.5 12h15M13.5 6l6 6-6 6"],
        "celebration": ["M4 20l4.5-12 7.5 7.5z", "M14 4.5l0.5 2M18.5 6.5l-2 1.5M19.5 10.5h-2.5"],
        "radio_unchecked": [circle],
        "pending": [circle, "M8 12h0.5M12 12h0.5M16 12h0.5"],
        "numbered": ["M10 6h10M10 12h10M10 18h10", "M4.5 5l1.5-1v4.5"],
        "flag": ["M5.5 21V4M5.5 4.5h11l-2 3.5 2 3.5h-11"],
        "edit_note": ["M4 6h12M4 10.5h12M4 15h6", "M12.5 20.5l0.8-3.3 6-6 2.5 2.5-6 6z"]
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
