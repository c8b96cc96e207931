import QtQuick
import Keltrin
import "qrc:/keltrin/ui_kit"

// The zone list: as the side drawer's picker of verification mode (the drawer's head, then
// "set_zone") or as the page "/zone" (an app bar with a back arrow). The verification zone's row
// is highlighted; a tap on a row makes that zone the verification zone and closes the list.
PickListPage {
    id: page
    objectName: "setZonePage"

    // Set by the frame that holds the drawer form.
    property var pageState: null

    // The drawer form asks its frame to close the drawer.
    signal closeRequested()

    SetZonePageState {
        id: zones
        inDrawer: page.inDrawer
        onCloseRequested: page.closeRequested()
    }

    pageTitle: Tr.t("verification_zone_settings")
    drawerTitle: Tr.t("set_zone")
    emptyText: Tr.t("no_zones_available")
    loaded: zones.loaded
    rows: zones.zones
    rowNamePrefix: "zone_"
    onChosen: id => zones.choose(id)
    onBackPressed: Navigator.pop()
}
