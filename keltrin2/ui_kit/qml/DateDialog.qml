import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Keltrin

// The date dialog the date fields open: a month with its weekday row, the previous and next
// month, Cancel and OK. `picked` hands over the chosen day. Days before `minimumDate` or after
// `maximumDate` (each a Date, or null for no limit) cannot be chosen.
Dialog {
    id: root
    property date selectedDate: new Date()
    property int shownYear: selectedDate.getFullYear()
    property int shownMonth: selectedDate.getMonth()
    property var minimumDate: null
    property var maximumDate: null
    signal picked(date day)

    function dayNumber(day) { return day.getFullYear() * 10000 + day.getMonth() * 100 + day.getDate() }
    function selectable(day) {
        return (!minimumDate || dayNumber(day) >= dayNumber(minimumDate))
            && (!maximumDate || dayNumber(day) <= dayNumber(maximumDate))
    }

    modal: true
    anchors.centerIn: Overlay.overlay
    width: 360

    function moveMonth(step) {
        const month = shownMonth + step
        shownYear += Math.floor(month / 12)
        shownMonth = ((month % 12) + 12) % 12
    }

    header: RowLayout {
        spacing: 0
        ToolButton { icon.source: Theme.iconUrl(Tr.rightToLeft ? "chevron_right" : "chevron_left", "black"); onClicked: root.moveMonth(-1) }
        Label {
            objectName: "monthTitle"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: 18
            font.bold: true
            text: new Date(root.shownYear, root.shownMonth, 1).toLocaleDateString(Qt.locale(Tr.language), "MMMM yyyy")
        }
        ToolButton { icon.source: Theme.iconUrl(Tr.rightToLeft ? "chevron_left" : "chevron_right", "black"); onClicked: root.moveMonth(1) }
    }

    contentItem: ColumnLayout {
        DayOfWeekRow {
            Layout.fillWidth: true
            locale: grid.locale
        }
        MonthGrid {
            id: grid
            objectName: "monthGrid"
            Layout.fillWidth: true
            locale: Qt.locale(Tr.language)
            year: root.shownYear
            month: root.shownMonth
            delegate: Label {
                required property var model
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                opacity: model.month === grid.month && root.selectable(model.date) ? 1 : 0.35
                text: model.day
                font.bold: model.today
                color: selected ? "white" : "black"
                readonly property bool selected: model.date.getFullYear() === root.selectedDate.getFullYear()
                                                 && model.date.getMonth() === root.selectedDate.getMonth()
                                                 && model.date.getDate() === root.selectedDate.getDate()
                background: Rectangle { visible: parent.selected; radius: height / 2; color: Theme.blueListSelector }
            }
            onClicked: day => {
                if (root.selectable(day))
                    root.selectedDate = day
            }
        }
    }

    footer: DialogButtonBox {
        Button { text: Tr.t("cancel"); flat: true; onClicked: root.close() }
        Button {
            objectName: "okButton"
            text: Tr.t("ok")
            flat: true
            onClicked: {
                root.picked(root.selectedDate)
                root.close()
            }
        }
    }
}
