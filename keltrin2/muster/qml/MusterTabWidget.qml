import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Keltrin
import "qrc:/keltrin/ui_kit"

// The muster screen's tab bar: "missing", "scanned" and "zones" in portrait, "personnel" and
// "zones" in landscape. Each tab reports its position (0 missing, 1 scanned, 2 zones, 3 both);
// which tab is drawn as current is the state's rule.
Item {
    id: root
    property var state: null
    property bool landscape: false
    property color unselectedColor: "grey"
    signal itemSelected(int position)

    implicitHeight: Math.max(40, row.implicitHeight) + (landscape ? 8 : 20)

    readonly property var tabs: landscape
        ? [{ position: 3, key: "personnel", icon: "people_outline" }, { position: 2, key: "zones", icon: "domain" }]
        : [{ position: 0, key: "missing", icon: "error_outline" },
           { position: 1, key: "scanned", icon: "check_box_outline" },
           { position: 2, key: "zones", icon: "domain" }]

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        anchors.topMargin: root.landscape ? 4 : 10
        anchors.bottomMargin: root.landscape ? 4 : 10
        spacing: 0
        Repeater {
            model: root.tabs
            delegate: AbstractButton {
                id: tab
                required property var modelData
                // Bound to the page, so a change of page redraws the tabs.
                readonly property bool current: root.state !== null
                                                && (root.state.currentPage, root.state.landscape, true)
                                                && root.state.isTabCurrent(modelData.position)
                objectName: "tab_" + modelData.key
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                implicitHeight: content.implicitHeight + 8
                onClicked: root.itemSelected(modelData.position)
                background: Item {}
                contentItem: Column {
                    id: content
                    spacing: 2
                    SvgIcon {
                        anchors.horizontalCenter: parent.horizontalCenter
                        name: tab.modelData.icon
                        size: tab.modelData.position === 3 ? 28 : 24
                        color: tab.current ? "black" : root.unselectedColor
                    }
                    Label {
                        objectName: "tabLabel"
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: Tr.t(tab.modelData.key)
                        color: "black"
                        font.pixelSize: tab.current ? 16 : 14
                        font.bold: tab.current
                    }
                }
            }
        }
    }
}
