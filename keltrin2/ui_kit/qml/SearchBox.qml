import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Keltrin

// The lists' search box (SearchWidget): a white rounded box, 48 high, with the search icon, the
// field, a close icon while there is a label, and a filter button when the screen has a filter.
// A box with `clearWhileText` (the guard-tour searches, which set no label) shows the close icon
// while the field holds any text instead. Every change reports the whole text at once; the close
// icon empties the field, reports "" and drops the keyboard, and does nothing on an empty field.
Rectangle {
    id: root
    property string label
    property string hint
    property alias text: field.text
    property bool hasFilter: false
    property bool filterActive: false
    property bool clearWhileText: false
    readonly property bool showsClear: label.length > 0 || (clearWhileText && field.text.length > 0)
    readonly property bool darkText: label.length > 0 || clearWhileText
    signal edited(string text)
    signal filterPressed()

    implicitHeight: 48
    implicitWidth: 320
    radius: 10
    color: "white"
    border.color: "#E0E0E0"

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 4
        spacing: 6
        SvgIcon { name: "search"; color: "#757575"; size: 22 }
        TextField {
            id: field
            objectName: "searchField"
            Layout.fillWidth: true
            placeholderText: root.hint
            font.pixelSize: 18
            // What is typed starts beside the search icon, whatever its script.
            horizontalAlignment: TextInput.AlignLeft
            color: root.darkText ? "black" : "#8A000000"
            placeholderTextColor: root.label.length > 0 ? "black" : "#8A000000"
            background: Item {}
            selectByMouse: false
            inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
            onTextEdited: root.edited(text)
        }
        ToolButton {
            objectName: "closeButton"
            visible: root.showsClear
            icon.source: Theme.iconUrl("close", "#616161")
            icon.color: "transparent"
            onClicked: {
                if (field.text.length === 0)
                    return
                // clear() keeps a binding the screen set on the text, which an assignment would drop.
                field.clear()
                root.edited("")
                field.focus = false
                root.forceActiveFocus()
            }
        }
        ToolButton {
            objectName: "filterButton"
            visible: root.hasFilter
            icon.source: Theme.iconUrl(root.filterActive ? "filter" : "filter_outline", "#616161")
            icon.color: "transparent"
            onClicked: root.filterPressed()
        }
    }
}
