import QtQuick
import QtQuick.Controls
import Keltrin
import "qrc:/keltrin/ui_kit"

// The lock screen: only the swipe-to-unlock slider over the whole safe area; no app bar, no
// drawer, no badge reads.
Page {
    id: page
    objectName: "lockScreenPage"

    LockScreenPageState {
        id: lock
        size: Qt.size(page.width, page.height)
    }

    SwipeToUnlock {
        objectName: "swipeToUnlock"
        anchors.fill: parent
        screenSize: Qt.size(page.width, page.height)
        onUnlocked: lock.unlock()
    }
}
