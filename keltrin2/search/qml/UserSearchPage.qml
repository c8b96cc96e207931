import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Keltrin
import "qrc:/keltrin/base"
import "qrc:/keltrin/ui_kit"

// The user search: a search box (with a search button when searches are not automatic, and a
// filter button where the profile offers one) over the results, a list on narrow screens and a
// grid of two or three columns on wide ones. A pick goes back to the calling screen's flow.
// Every decision is UserSearchPageState's.
PageFrame {
    id: page
    objectName: "userSearchPage"
    property int mode: 0

    pageState: UserSearchPageState {
        id: search
        callingMode: page.mode
        onClearTextRequested: box.text = ""
    }
    title: search.title
    titleColor: frameState.demoMode ? Theme.redAccent : "white"
    titleSize: 20
    showBackArrow: true
    onBackPressed: function() { search.back() }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Button {
            objectName: "searchButton"
            Layout.fillWidth: true
            visible: !search.autoSearch
            text: Tr.t("search").toUpperCase()
            onClicked: search.searchPressed(box.text)
        }
        SearchBox {
            id: box
            objectName: "searchBox"
            Layout.fillWidth: true
            Layout.margins: 8
            label: Tr.t("search")
            hint: search.hint
            hasFilter: search.showFilterButton
            filterActive: search.filterActive
            onEdited: (text) => search.textEdited(text)
            onFilterPressed: filterDialog.open()
        }

        Item {
            id: results
            Layout.fillWidth: true
            Layout.fillHeight: true
            readonly property bool useGrid: width > 600
            readonly property int columns: width > 900 ? 3 : 2

            BusyIndicator {
                anchors.centerIn: parent
                running: visible
                visible: search.isLoading && search.rows.length === 0
            }
            Label {
                objectName: "noUsersFound"
                anchors.centerIn: parent
                visible: search.showNoUsers
                text: Tr.t("no_users_found")
                font.pixelSize: 18
            }
            ListView {
                id: list
                objectName: "searchList"
                anchors.fill: parent
                clip: true
                visible: !results.useGrid && search.rows.length > 0
                model: search.rows
                ScrollBar.vertical: ScrollBar {}
                onContentYChanged: if (contentHeight - contentY - height < 200) search.reachedEnd()
                delegate: UserListTile {
                    required property var modelData
                    // The row's own index, which its colour follows: redeclaring it would hide it.
                    required index
                    objectName: "searchRow_" + index
                    width: list.width
                    name: modelData.name
                    lines: modelData.lines
                    customLine: modelData.customLine
                    customLineSize: modelData.customLineSize
                    customLineAlignment: search.customLineAlignment
                    picture: modelData.picture
                    userId: modelData.userId
                    lookUpPicture: modelData.lookUpPicture
                    isVehicle: modelData.isVehicle
                    gender: modelData.gender
                    displayImages: search.displayImages
                    genderFilter: search.genderFilter
                    screenWidth: page.width
                    onPictureLoaded: (bytes) => search.keepPicture(index, bytes)
                    onClicked: search.pick(index)
                }
                footer: Item {
                    width: list.width
                    height: search.hasMore ? 64 : 0
                    LoadingPlaceholder { anchors.centerIn: parent; visible: search.hasMore }
                }
            }
            GridView {
                id: grid
                objectName: "searchGrid"
                anchors.fill: parent
                clip: true
                visible: results.useGrid && search.rows.length > 0
                cellWidth: width / results.columns
                cellHeight: cellWidth / 2.8
                model: search.rows.length + (search.hasMore ? 1 : 0)
                onContentYChanged: if (contentHeight - contentY - height < 200) search.reachedEnd()
                delegate: Item {
                    id: tile
                    required property int index
                    readonly property var row: index < search.rows.length ? search.rows[index] : null
                    width: grid.cellWidth
                    height: grid.cellHeight
                    LoadingPlaceholder { anchors.centerIn: parent; visible: tile.row === null }
                    ItemDelegate {
                        objectName: "searchTile_" + tile.index
                        anchors.fill: parent
                        anchors.margins: 2
                        visible: tile.row !== null
                        background: Rectangle { color: tile.index % 2 ? "#F5EAD5" : "#FFFFFF"; radius: 4 }
                        onClicked: search.pick(tile.index)
                        contentItem: RowLayout {
                            spacing: 8
                            UserPhoto {
                                Layout.preferredWidth: 48
                                Layout.preferredHeight: 48
                                size: 48
                                picture: tile.row ? tile.row.picture : null
                                placeholder: tile.row && tile.row.isVehicle ? "assets/images/car.png" : "assets/images/unknown_user.png"
                                showImages: search.displayImages
                                genderFilter: search.genderFilter
                                gender: tile.row ? tile.row.gender : -1
                                userId: tile.row ? tile.row.userId : -1
                                lookUpPicture: tile.row ? tile.row.lookUpPicture : false
                                shadow: false
                                onLoaded: (bytes) => search.keepPicture(tile.index, bytes)
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 2
                                // Set, so that a right-to-left layout mirrors them to the start.
                                PlainLabel {
                                    Layout.fillWidth: true
                                    text: tile.row ? tile.row.gridName : ""
                                    font.bold: true
                                    horizontalAlignment: Text.AlignLeft
                                    elide: Text.ElideRight
                                }
                                PlainLabel {
                                    Layout.fillWidth: true
                                    text: tile.row ? tile.row.gridLine : ""
                                    horizontalAlignment: Text.AlignLeft
                                    elide: Text.ElideRight
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    Dialog {
        id: filterDialog
        objectName: "searchFilterDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        title: Tr.t("set_search_filter")
        property int selection: 0
        onAboutToShow: selection = search.filterIndex
        ColumnLayout {
            Repeater {
                model: [Tr.t("no_filter"), Tr.t("name"), Tr.t("badge_employee_number")]
                RadioButton {
                    required property string modelData
                    required property int index
                    objectName: "filterChoice_" + index
                    text: modelData
                    checked: filterDialog.selection === index
                    onClicked: filterDialog.selection = index
                }
            }
        }
        footer: DialogButtonBox {
            Button { text: Tr.t("cancel"); DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
            Button { objectName: "filterOk"; text: Tr.t("ok"); DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole }
        }
        onAccepted: {
            Qt.inputMethod.hide()
            search.chooseFilter(selection, box.text)
        }
    }
}
