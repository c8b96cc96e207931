import QtQuick

Rectangle {
    objectName: "testRoot"
    color: "steelblue"
}
