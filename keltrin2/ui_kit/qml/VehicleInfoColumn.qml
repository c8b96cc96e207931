import QtQuick
import QtQuick.Layouts
import Keltrin

// A vehicle's three detail lines (VehicleInfoColumn), centred and bold: the plate, the type and
// the company, each after its label.
ColumnLayout {
    id: root
    property string licensePlate
    property string vehicleType
    property string company
    property real fontSize: 16
    property color color: "black"

    spacing: 8

    component InfoLine: PlainLabel {
        property string label
        property string value
        Layout.fillWidth: true
        text: Tr.t(label) + " " + value
        color: root.color
        font.pixelSize: root.fontSize
        font.bold: true
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }

    InfoLine { objectName: "licensePlateLine"; label: "license_plate_"; value: root.licensePlate }
    InfoLine { objectName: "vehicleTypeLine"; label: "vehicle_type_"; value: root.vehicleType }
    InfoLine { objectName: "companyLine"; label: "company_"; value: root.company }
}
