import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Keltrin

// The system volume slider of the settings dialog (VolumeController): it shows the system's
// volume once known and sets it at every movement; a change the system did not take goes back.
RowLayout {
    spacing: 8

    // Shown again (its dialog opened again): the system's volume as it is now.
    function refresh() { volume.refresh() }

    SvgIcon { name: "volume"; color: "#616161" }
    Slider {
        id: slider
        objectName: "volumeSlider"
        Layout.fillWidth: true
        from: 0
        to: 1
        value: volume.value
        onMoved: volume.moveTo(value)
    }
    VolumeControllerState { id: volume }
}
