import QtQuick
import Keltrin
import "qrc:/keltrin/ui_kit"

// The door list: as the side drawer's picker (the drawer's head, then "set_door") or as the page
// "/door" (an app bar with a back arrow). The current door's row is highlighted; a tap on a row
// makes that door the reader's door and closes the list.
PickListPage {
    id: page
    objectName: "setDoorPage"

    // Set by the frame that holds the drawer form.
    property var pageState: null

    // The drawer form asks its frame to close the drawer.
    signal closeRequested()

    SetDoorPageState {
        id: doors
        inDrawer: page.inDrawer
        onCloseRequested: page.closeRequested()
    }

    pageTitle: Tr.t("door_settings")
    drawerTitle: Tr.t("set_door")
    emptyText: Tr.t("no_doors_available")
    loaded: doors.loaded
    hasData: doors.hasData
    rows: doors.doors
    rowNamePrefix: "door_"
    onChosen: id => doors.choose(id)
    onBackPressed: Navigator.pop()
}
