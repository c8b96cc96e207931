import QtQuick
import Keltrin
import "qrc:/keltrin/ui_kit"

// The side drawer's muster-site list of the muster screen: the drawer's head, "set_muster_site",
// then the sites with the one in effect highlighted; a choice switches the reader's site and
// closes the drawer.
PickListPage {
    id: root
    objectName: "setMusterSitesDrawerMenu"

    // Set by the frame that holds the drawer.
    property var pageState: null
    signal closeRequested()

    MusterSitesMenuState {
        id: menu
        viewModel: root.pageState && root.pageState.viewModel !== undefined ? root.pageState.viewModel : null
        onCloseRequested: root.closeRequested()
        Component.onCompleted: if (!loaded) reload()
    }

    inDrawer: true
    drawerTitle: Tr.t("set_muster_site")
    emptyText: Tr.t("no_muster_sites_available")
    loaded: menu.loaded
    rows: menu.sites
    rowNamePrefix: "musterSite_"
    onChosen: id => menu.choose(id)
    // The drawer closed: it opens on its main menu next time.
    onVisibleChanged: if (!visible) menu.closeMenu()
}
