pragma Singleton
import QtQuick
import Keltrin

// The badge-reader tool's colours and its one way of telling the operator something: a screen
// asks for a message here and the dashboard's snack bar shows it.
QtObject {
    readonly property color primary: "#1F5FA9"
    readonly property color textOnPrimary: "white"
    readonly property color primaryContainer: "#D5E3FF"
    readonly property color textOnPrimaryContainer: "#001C3B"
    readonly property color surface: "#F8F9FF"
    readonly property color surfaceHighest: "#E0E2EC"
    readonly property color card: "white"
    readonly property color textOnSurface: "#191C20"
    readonly property color muted: "#43474E"
    readonly property color outline: "#73777F"
    readonly property color outlineVariant: "#C3C6CF"
    readonly property color error: "#BA1A1A"
    readonly property color errorContainer: "#FFDAD6"
    readonly property color textOnErrorContainer: "#410002"
    readonly property color inverseSurface: "#2E3035"
    readonly property color inverseTextOnSurface: "#EFF0F7"
    readonly property color green: "#2E7D32"
    readonly property color orange: "#EF6C00"
    readonly property string monospace: "DejaVu Sans Mono"

    // A key's text with its outside part (a name, a failure's text) in place of %1.
    function text(key, argument) {
        const wording = Tr.t(key)
        // A function, so that a "$" in outside text is taken as it is.
        return argument === undefined ? wording : wording.replace("%1", () => String(argument))
    }

    // The dashboard leaves the page stack: every popup of the tool closes at once, while its
    // items are all still there. A popup still showing when its screen is torn down would
    // finish closing inside its own destructor, among half-destroyed items (Qt 6.4).
    signal screenLeaving()
    function dismissAtOnce(popups) {
        for (const popup of popups) {
            if (!popup || !popup.visible) continue
            popup.exit = null
            popup.close()
        }
    }

    // showAppSnackBar: the dashboard shows it; an error stays 4 seconds, anything else 2.
    signal snackBarRequested(string message, bool isError)
    function showAppSnackBar(key, argument, isError) {
        snackBarRequested(text(key, argument), isError)
    }
}
