import QtQuick
import QtQuick.Controls
import Keltrin
import "qrc:/keltrin/base"

// The activity history: in the end drawer of a mode screen (`inDrawer`, the frame sets `mode`)
// the list alone; as a page of its own (the drawer's "activity_log") with its app bar and the
// queue and clear-log entries in its side drawer.
Item {
    id: root
    objectName: "activityHistoryPage"
    property bool showEndDrawer: false
    property bool inDrawer: showEndDrawer
    property int mode: 0
    // In the end drawer: the drawer is to close (a row's details open, the view changes).
    signal closeRequested()

    ActivityHistoryState {
        id: historyState
        mode: root.mode
        inDrawer: root.inDrawer
        onCloseDrawerRequested: if (root.inDrawer) root.closeRequested()
    }

    Component {
        id: drawerForm
        ActivityHistoryList {
            history: historyState
            screenWidth: root.width / 0.75
        }
    }
    Component {
        id: pageForm
        PageFrame {
            id: frame
            objectName: "activityHistoryFullPage"
            pageState: ActivityHistoryPageState { history: historyState }
            title: historyState.title
            titleSize: width * 0.048
            isActivityLogView: true
            Connections {
                target: historyState
                function onCloseDrawerRequested() { frame.closeDrawers() }
            }
            ActivityHistoryList {
                anchors.fill: parent
                history: historyState
                screenWidth: frame.width
            }
        }
    }
    Loader {
        anchors.fill: parent
        sourceComponent: root.inDrawer ? drawerForm : pageForm
    }
}
