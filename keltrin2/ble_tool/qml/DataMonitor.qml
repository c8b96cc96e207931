import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Keltrin
import Corvitag
import "qrc:/keltrin/ui_kit"

// What the reader sends (badge reads and serial text), newest first, at most 200 lines, with
// export to a text file and clear. Every text is outside text.
Rectangle {
    id: root
    objectName: "bleDataMonitor"
    radius: 12
    color: BleTheme.card
    border.color: BleTheme.outlineVariant

    property alias monitorState: monitor
    DataMonitorState {
        id: monitor
        container: BleToolScope.container
        onMessage: function (key, argument, isError) { BleTheme.showAppSnackBar(key, argument, isError) }
        onEntryAdded: function (entry) {
            shown.insert(0, entry)
            while (shown.count > monitor.count) shown.remove(shown.count - 1)
            // Once the new line is laid out, the list glides back to it.
            Qt.callLater(root.scrollToNewest)
        }
        onEntriesChanged: if (shown.count !== monitor.count) root.reload()
    }
    // What the list shows, newest first: kept line by line, so that a new line leaves the list
    // where it was until it scrolls.
    ListModel { id: shown }
    function reload() {
        shown.clear()
        for (const entry of monitor.entries) shown.append(entry)
    }
    Component.onCompleted: reload()
    function scrollToNewest() {
        if (!list.visible) return
        list.forceLayout()
        toNewest.stop()
        toNewest.from = list.contentY
        toNewest.to = list.originY
        toNewest.start()
    }
    NumberAnimation {
        id: toNewest
        objectName: "bleMonitorScroll"
        target: list
        property: "contentY"
        duration: 200
        // Ease-out: fast first, settling on the newest line.
        easing.type: Easing.BezierSpline
        easing.bezierCurve: [0.0, 0.0, 0.58, 1.0, 1.0, 1.0]
    }

    component LegendChip: Rectangle {
        property string label
        property color tint
        implicitWidth: legendText.implicitWidth + 8
        implicitHeight: legendText.implicitHeight + 4
        radius: 4
        color: Qt.rgba(tint.r, tint.g, tint.b, 0.12)
        border.color: tint
        Label {
            id: legendText
            anchors.centerIn: parent
            text: parent.label
            color: parent.tint
            font.family: BleTheme.monospace
            font.pixelSize: 8
            font.bold: true
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 8
        spacing: 4
        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            SvgIcon { name: "monitor"; size: 18; color: BleTheme.primary }
            Label { text: Tr.t("ble_reader_output"); font.pixelSize: 14; font.weight: Font.DemiBold }
            LegendChip { label: "BADGE"; tint: BleTheme.primary }
            LegendChip { label: "SERIAL"; tint: BleTheme.outline }
            Item { Layout.fillWidth: true }
            Rectangle {
                implicitWidth: countText.implicitWidth + 12
                implicitHeight: 20
                radius: 10
                color: BleTheme.surfaceHighest
                Label { id: countText; objectName: "bleMonitorCount"; anchors.centerIn: parent; text: monitor.count; font.pixelSize: 11 }
            }
            ToolButton {
                objectName: "bleExport"
                enabled: monitor.count > 0
                icon.source: Theme.iconUrl("save", enabled ? BleTheme.muted : BleTheme.outlineVariant)
                icon.color: "transparent"
                ToolTip.text: Tr.t("ble_export")
                ToolTip.visible: hovered
                onClicked: monitor.exportEntries()
            }
            ToolButton {
                objectName: "bleClear"
                enabled: monitor.count > 0
                icon.source: Theme.iconUrl("delete", enabled ? BleTheme.error : BleTheme.outlineVariant)
                icon.color: "transparent"
                ToolTip.text: Tr.t("clear")
                ToolTip.visible: hovered
                onClicked: monitor.clearHistory()
            }
        }
        ListView {
            id: list
            objectName: "bleMonitorList"
            visible: monitor.count > 0
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 4
            model: shown
            delegate: Rectangle {
                objectName: "bleMonitorRow_" + index
                width: ListView.view.width
                implicitHeight: entryRow.implicitHeight + 8
                radius: 6
                readonly property color tint: model.badge ? BleTheme.primary : BleTheme.outline
                color: "transparent"
                border.color: tint
                RowLayout {
                    id: entryRow
                    anchors.fill: parent
                    anchors.margins: 4
                    spacing: 8
                    Label {
                        text: model.badge ? "BADGE" : "SERIAL"
                        color: parent.parent.tint
                        font.family: BleTheme.monospace
                        font.pixelSize: 9
                        font.bold: true
                    }
                    Label { text: model.time; font.family: BleTheme.monospace; font.pixelSize: 10; color: BleTheme.muted }
                    TextEdit {
                        objectName: "bleMonitorText"
                        Layout.fillWidth: true
                        readOnly: true
                        selectByMouse: true
                        textFormat: TextEdit.PlainText
                        wrapMode: TextEdit.WrapAnywhere
                        text: model.text
                        font.family: BleTheme.monospace
                        font.pixelSize: 13
                    }
                }
            }
        }
        Item {
            visible: monitor.count === 0
            Layout.fillWidth: true
            Layout.fillHeight: true
            Column {
                anchors.centerIn: parent
                spacing: 6
                SvgIcon { anchors.horizontalCenter: parent.horizontalCenter; name: "inbox"; size: 36; color: BleTheme.outline }
                Label {
                    objectName: "bleMonitorEmpty"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: Tr.t("ble_no_data_received")
                    color: BleTheme.muted
                }
            }
        }
    }
}
