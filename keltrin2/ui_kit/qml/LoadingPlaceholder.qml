import QtQuick
import QtQuick.Controls

// A list that is still loading (CustomLoadingWidget).
Item {
    implicitWidth: 64
    implicitHeight: 64
    BusyIndicator { anchors.centerIn: parent; running: parent.visible }
}
