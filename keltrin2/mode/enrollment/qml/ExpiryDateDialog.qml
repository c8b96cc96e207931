import QtQuick
import QtQuick.Controls
import "qrc:/keltrin/ui_kit"

// The forms' expiry date dialog: any day from today up to 1 January 2101, starting on
// `startDate` ("yyyy-MM-dd"); the day picked comes back as numbers (month 1 to 12).
DateDialog {
    id: root
    property string startDate
    signal dayPicked(int year, int month, int day)

    parent: Overlay.overlay
    maximumDate: new Date(2101, 0, 1)
    onAboutToShow: {
        const parts = startDate.split("-")
        selectedDate = parts.length === 3 ? new Date(Number(parts[0]), Number(parts[1]) - 1, Number(parts[2]))
                                          : new Date()
        minimumDate = new Date()
        shownYear = selectedDate.getFullYear()
        shownMonth = selectedDate.getMonth()
    }
    onPicked: day => dayPicked(day.getFullYear(), day.getMonth() + 1, day.getDate())
}
