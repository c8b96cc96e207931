import QtQuick
import QtQuick.Controls
import Keltrin

// A choice list of id-and-name items (CustomDropDownMenu). While it has no items it shows
// "loading options" and offers no choice; then it always shows a valid item: a new initial item
// the screen passes is selected, and a selection the list does not hold (such an initial item,
// or a chosen one that left the list) gives way to the first. Only the operator's own choice is
// reported.
Item {
    id: root
    // [{ id: "3", name: "North gate" }, …]
    property var items: []
    property string initialId
    property string currentId
    property real screenWidth: 800
    signal chosen(var item)

    property string previousInitialId
    implicitWidth: 240
    implicitHeight: 48

    function reconcile() {
        const ids = items.map(item => String(item.id))
        currentId = KitRules.dropDownSelection(ids, currentId, previousInitialId, initialId)
        previousInitialId = initialId
        showSelection()
    }
    function showSelection() {
        if (items.length > 0)
            combo.currentIndex = items.map(item => String(item.id)).indexOf(currentId)
    }
    onItemsChanged: reconcile()
    onInitialIdChanged: reconcile()
    Component.onCompleted: reconcile()

    Rectangle {
        objectName: "loadingBox"
        visible: root.items.length === 0
        anchors.fill: parent
        border.color: "#9E9E9E"
        radius: 4
        Label {
            anchors.verticalCenter: parent.verticalCenter
            x: 12
            text: Tr.t("loading_options_")
            color: "#9E9E9E"
            font.pixelSize: 16
        }
    }

    ComboBox {
        id: combo
        objectName: "combo"
        visible: root.items.length > 0
        anchors.fill: parent
        model: root.items
        textRole: "name"
        // A new model puts the box back on its first item: the selection is shown again.
        onModelChanged: root.showSelection()
        onActivated: index => {
            root.currentId = String(root.items[index].id)
            root.chosen(root.items[index])
        }
        delegate: ItemDelegate {
            width: Math.min(combo.width, root.screenWidth * 0.8)
            contentItem: PlainLabel {
                text: KitRules.inLayoutDirection(modelData.name, LayoutMirroring.enabled)
                horizontalAlignment: Text.AlignLeft
                elide: Text.ElideRight
            }
            highlighted: combo.highlightedIndex === index
        }
        // The chosen name stands at the box's start, beside the screen's other texts, whatever
        // its script.
        contentItem: PlainLabel {
            leftPadding: 12
            rightPadding: 12
            text: KitRules.inLayoutDirection(combo.displayText, LayoutMirroring.enabled)
            horizontalAlignment: Text.AlignLeft
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
        }
    }
}
