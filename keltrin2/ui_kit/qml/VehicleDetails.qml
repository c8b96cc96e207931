import QtQuick
import QtQuick.Layouts
import Keltrin

// The vehicle band of a group passage (VehicleDetailsWidget): the vehicle's detail lines on the
// judgement's background, in its text colour, over a white line. The lines are anchored to the
// band's width, so their wrapping, and with it the band's height, follow the width it is given.
Rectangle {
    id: root
    property color foregroundColor: "black"
    property color backgroundColor: "white"
    property string licensePlate
    property string vehicleType
    property string company

    color: backgroundColor
    implicitWidth: 400
    implicitHeight: info.implicitHeight + 16 + line.height

    VehicleInfoColumn {
        id: info
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: 8
        licensePlate: root.licensePlate
        vehicleType: root.vehicleType
        company: root.company
        fontSize: 16
        color: root.foregroundColor
    }
    Rectangle {
        id: line
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: "white"
    }
}
