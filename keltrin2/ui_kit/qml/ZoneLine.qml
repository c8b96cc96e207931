import QtQuick
import QtQuick.Controls
import Keltrin

// The verification zone under the banner (CustomZoneTextWidget): "Zone: " and its name (or the
// name alone), "Set Zone" while none is chosen, or that the zone could not be read.
PlainLabel {
    property bool withPrefix: true
    CurrentZoneLineState { id: zone }
    text: zone.failed ? Tr.t("error_loading_zone")
                      : zone.hasZone ? (withPrefix ? Tr.t("zone_") : "") + zone.zoneName : Tr.t("set_zone")
    font.pixelSize: 18
    horizontalAlignment: Text.AlignHCenter
    elide: Text.ElideRight
    padding: 4
}
