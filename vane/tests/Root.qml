import QtQuick

Rectangle {
    objectName: "testRoot"
    color: "steelblue"
    // Takes the keyboard the way the application's badge listener does.
    focus: true
    Keys.onPressed: (event) => testReport.key(event.text)
}
