import QtQuick
import QtQuick.Layouts
import Keltrin

// The vehicle band of a group passage (VehicleDetailsWidget): the vehicle's detail lines on the
// judgement's background, in its text colour, over a white line.
Rectangle {
    id: root
    property color foregroundColor: "black"
    property color backgroundColor: "white"
    property string licensePlate
    property string vehicleType
    property string company

    color: backgroundColor
    implicitWidth: parent ? parent.width : 400
    implicitHeight: column.implicitHeight

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 0
        Item { Layout.preferredHeight: 8 }
        VehicleInfoColumn {
            Layout.fillWidth: true
            licensePlate: root.licensePlate
            vehicleType: root.vehicleType
            company: root.company
            fontSize: 16
            color: root.foregroundColor
        }
        Item { Layout.preferredHeight: 8 }
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: "white"
        }
    }
}
