import QtQuick
import QtQuick.Controls
import Keltrin

// The verification zone under the banner (CustomZoneTextWidget): "Zone: " and its name (or the
// name alone), or "Set Zone" while none is chosen.
PlainLabel {
    property bool withPrefix: true
    CurrentZoneLineState { id: zone }
    text: zone.hasZone ? (withPrefix ? Tr.t("zone_") : "") + zone.zoneName : Tr.t("set_zone")
    font.pixelSize: 18
    horizontalAlignment: Text.AlignHCenter
    elide: Text.ElideRight
    padding: 4
}
