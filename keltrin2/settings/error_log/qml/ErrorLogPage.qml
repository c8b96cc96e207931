import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Keltrin
import "qrc:/keltrin/base"
import "qrc:/keltrin/ui_kit"

// The error log: the reports of the error sink under a severity and a context filter, newest
// first, loaded page by page as the list nears its end; a report's detail with its copy; the
// export of the filtered reports to the clipboard and deleting them all. ErrorLogPageState holds
// every rule.
PageFrame {
    id: page
    objectName: "errorLogPage"

    readonly property var severityIcons: ["bug", "info", "warning", "error", "danger"]
    readonly property var severityColors: ["#9E9E9E", "#2196F3", "#FF9800", "#F44336", "#B71C1C"]
    readonly property var severityNames: ["DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL"]
    property int detailIndex: -1
    property var detailData: ({})

    pageState: ErrorLogPageState { id: errorLog }
    title: Tr.t("view_error_log")
    titleSize: width * 0.048
    showBackArrow: true
    drawerEnableOpenDragGesture: false
    actions: Component {
        RowLayout {
            spacing: 0
            ToolButton {
                objectName: "exportButton"
                icon.source: Theme.iconUrl("content_copy", "white")
                icon.color: "transparent"
                ToolTip.visible: hovered
                ToolTip.text: Tr.t("export_to_clipboard")
                onClicked: errorLog.exportErrors()
            }
            ToolButton {
                objectName: "menuButton"
                icon.source: Theme.iconUrl("more_vert", "white")
                icon.color: "transparent"
                onClicked: menu.open()
                Menu {
                    id: menu
                    y: parent.height
                    MenuItem { objectName: "refreshEntry"; text: Tr.t("refresh"); onTriggered: errorLog.refresh() }
                    MenuItem { objectName: "deleteEntry"; text: Tr.t("delete"); onTriggered: errorLog.deleteAll() }
                }
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            objectName: "filterBar"
            Layout.fillWidth: true
            implicitHeight: filters.implicitHeight + 16
            color: "#F5F5F5"
            RowLayout {
                id: filters
                anchors.fill: parent
                anchors.margins: 8
                spacing: 12
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    spacing: 0
                    Label { text: Tr.t("severity"); font.pixelSize: 12; color: "#616161" }
                    ComboBox {
                        id: severityBox
                        objectName: "severityFilter"
                        Layout.fillWidth: true
                        model: [Tr.t("all")].concat(page.severityNames)
                        currentIndex: errorLog.severityFilter + 1
                        onActivated: function (index) { errorLog.severityFilter = index - 1 }
                        delegate: ItemDelegate {
                            width: severityBox.width
                            highlighted: severityBox.highlightedIndex === index
                            contentItem: RowLayout {
                                spacing: 8
                                SvgIcon {
                                    visible: index > 0
                                    name: index > 0 ? page.severityIcons[index - 1] : ""
                                    color: index > 0 ? page.severityColors[index - 1] : "black"
                                    size: 20
                                }
                                Label { text: modelData; Layout.fillWidth: true }
                            }
                        }
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    spacing: 0
                    Label { text: Tr.t("context"); font.pixelSize: 12; color: "#616161" }
                    ComboBox {
                        objectName: "contextFilter"
                        Layout.fillWidth: true
                        model: [Tr.t("all")].concat(errorLog.contexts)
                        currentIndex: Math.max(0, errorLog.contexts.indexOf(errorLog.contextFilter) + 1)
                        onActivated: function (index) {
                            errorLog.contextFilter = index === 0 ? "" : errorLog.contexts[index - 1]
                        }
                    }
                }
            }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: "#E0E0E0" }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            ListView {
                id: list
                objectName: "errorList"
                anchors.fill: parent
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                model: errorLog.reports
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
                onContentYChanged: errorLog.onScroll(contentHeight - height - contentY)
                delegate: ItemDelegate {
                    objectName: "errorTile_" + index
                    width: ListView.view.width
                    onClicked: {
                        page.detailIndex = index
                        page.detailData = errorLog.detail(index)
                        detailDialog.open()
                    }
                    contentItem: RowLayout {
                        spacing: 12
                        SvgIcon {
                            Layout.alignment: Qt.AlignTop
                            name: page.severityIcons[modelData.severity]
                            color: page.severityColors[modelData.severity]
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            RowLayout {
                                spacing: 8
                                Label {
                                    text: modelData.time
                                    font.family: "monospace"
                                    font.pixelSize: 12
                                    color: "#757575"
                                }
                                Rectangle {
                                    visible: modelData.context.length > 0
                                    radius: 8
                                    color: "#EEEEEE"
                                    implicitWidth: chip.implicitWidth + 12
                                    implicitHeight: chip.implicitHeight + 4
                                    PlainLabel {
                                        id: chip
                                        anchors.centerIn: parent
                                        text: modelData.context
                                        font.pixelSize: 11
                                        color: "#616161"
                                    }
                                }
                            }
                            PlainLabel {
                                Layout.fillWidth: true
                                text: modelData.message
                                maximumLineCount: 2
                                wrapMode: Text.Wrap
                                elide: Text.ElideRight
                                font.pixelSize: 14
                            }
                        }
                    }
                    Rectangle {
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.bottom: parent.bottom
                        height: 1
                        color: "#EEEEEE"
                    }
                }
            }
            Label {
                objectName: "noErrors"
                anchors.centerIn: parent
                visible: list.count === 0 && !errorLog.loading
                text: Tr.t("no_errors_found")
                color: "#9E9E9E"
                font.pixelSize: 16
            }
        }
        ProgressBar {
            Layout.fillWidth: true
            visible: errorLog.loading
            indeterminate: true
        }
    }

    Dialog {
        id: detailDialog
        objectName: "errorDetailDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        width: Math.min(560, page.width - 32)
        height: Math.min(implicitHeight, page.height - 48)
        header: RowLayout {
            spacing: 8
            Item { implicitWidth: 12 }
            SvgIcon {
                name: page.detailData.severity !== undefined ? page.severityIcons[page.detailData.severity] : ""
                color: page.detailData.severity !== undefined ? page.severityColors[page.detailData.severity] : "black"
            }
            Label {
                objectName: "errorDetailTitle"
                Layout.fillWidth: true
                topPadding: 16
                bottomPadding: 8
                text: page.detailData.title || ""
                font.bold: true
                font.pixelSize: 20
            }
        }
        contentItem: Flickable {
            implicitHeight: Math.min(details.implicitHeight, page.height * 0.6)
            contentHeight: details.implicitHeight
            clip: true
            ScrollBar.vertical: ScrollBar {}
            ColumnLayout {
                id: details
                width: parent.width
                spacing: 6
                Repeater {
                    model: page.detailData.rows || []
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        Label {
                            Layout.preferredWidth: 110
                            Layout.alignment: Qt.AlignTop
                            text: modelData.label
                            font.bold: true
                            wrapMode: Text.Wrap
                        }
                        TextEdit {
                            Layout.fillWidth: true
                            text: modelData.value
                            readOnly: true
                            selectByMouse: true
                            textFormat: TextEdit.PlainText
                            wrapMode: TextEdit.WrapAnywhere
                            font.pixelSize: 14
                        }
                    }
                }
                Label {
                    visible: (page.detailData.stackTrace || "").length > 0
                    text: Tr.t("stack_trace")
                    font.bold: true
                    topPadding: 6
                }
                Rectangle {
                    visible: (page.detailData.stackTrace || "").length > 0
                    Layout.fillWidth: true
                    implicitHeight: trace.implicitHeight + 12
                    color: "#F5F5F5"
                    TextEdit {
                        id: trace
                        x: 6
                        y: 6
                        width: parent.width - 12
                        text: page.detailData.stackTrace || ""
                        readOnly: true
                        selectByMouse: true
                        textFormat: TextEdit.PlainText
                        wrapMode: TextEdit.WrapAnywhere
                        font.family: "monospace"
                        font.pixelSize: 12
                    }
                }
            }
        }
        footer: RowLayout {
            Item { Layout.fillWidth: true }
            Button {
                objectName: "copyDetail"
                flat: true
                text: Tr.t("copy")
                onClicked: errorLog.copyDetail(page.detailIndex)
            }
            Button {
                objectName: "closeDetail"
                flat: true
                text: Tr.t("close")
                onClicked: detailDialog.close()
            }
            Item { implicitWidth: 8 }
        }
    }
}
