import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Keltrin
import "qrc:/keltrin/base"
import "qrc:/keltrin/ui_kit"

// The enrolment screen: the form of one new user (names, badge with its text recognition and
// barcode buttons, company, role and access group, the address and expiry when the profile asks
// for them, the photo and the identity card's picture), submitted by the app bar's "enroll";
// under it the users enrolled here during the last day. Everything it decides is the state's.
PageFrame {
    id: page
    objectName: "enrollmentPage"

    pageState: EnrollmentPageState { id: enrollment }
    title: enrollment.title

    // The picture frames: half the width, within the form's column.
    readonly property real frameSize: Math.min((form.width - 16) / 2, 320)
    // The labels' column, as wide as the text rows' (2 parts of 7): held at that width, so a long
    // badge number or company name in its field never narrows a label.
    readonly property real labelWidth: form.width * 2 / 7 - 8

    Flickable {
        id: scroller
        objectName: "enrollmentForm"
        anchors.fill: parent
        contentWidth: width
        contentHeight: form.implicitHeight + 32
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }

        NumberAnimation {
            id: scrolling
            target: scroller
            property: "contentY"
            duration: 500
            easing.type: Easing.InOutQuad
        }

        // A tap beside the fields takes the keyboard focus from them.
        MouseArea {
            width: scroller.contentWidth
            height: scroller.contentHeight
            onClicked: scroller.forceActiveFocus()
        }

        ColumnLayout {
            id: form
            x: (scroller.width - width) / 2
            y: 16
            width: Math.min(scroller.width - 32, 880)
            spacing: 8

            TextFieldRow {
                objectName: "firstNameField"
                Layout.fillWidth: true
                label: Tr.t("first_name")
                value: enrollment.firstName
                inputMethodHints: Qt.ImhNoPredictiveText
                keyboardAction: "next"
                onEdited: text => enrollment.firstName = text
            }
            TextFieldRow {
                objectName: "lastNameField"
                Layout.fillWidth: true
                label: Tr.t("last_name")
                value: enrollment.lastName
                inputMethodHints: Qt.ImhNoPredictiveText
                onEdited: text => enrollment.lastName = text
            }

            // The badge, typed or read, with the scan buttons the profile offers.
            RowLayout {
                Layout.fillWidth: true
                Layout.bottomMargin: 8
                spacing: 0
                Label {
                    objectName: "badgeLabel"
                    Layout.preferredWidth: page.labelWidth
                    Layout.minimumWidth: page.labelWidth
                    Layout.maximumWidth: page.labelWidth
                    Layout.rightMargin: 8
                    text: Tr.t("badge")
                    font.pixelSize: 16
                    wrapMode: Text.Wrap
                }
                KtrTextField {
                    id: badgeField
                    objectName: "badgeField"
                    Layout.fillWidth: true
                    outlined: true
                    text: enrollment.badgeNo
                    onTextEdited: enrollment.badgeNo = text
                }
                ToolButton {
                    objectName: "ocrButton"
                    Layout.leftMargin: 4
                    visible: enrollment.showOcr
                    icon.source: Theme.iconUrl("ocr", "black")
                    icon.color: "transparent"
                    onClicked: enrollment.scanText()
                }
                ToolButton {
                    objectName: "barcodeButton"
                    visible: enrollment.showBarcode
                    icon.source: Theme.iconUrl("barcode", "black")
                    icon.color: "transparent"
                    onClicked: enrollment.scanBarcode()
                }
            }

            Repeater {
                model: [
                    { list: "company", label: Tr.t("company") },
                    { list: "role", label: Tr.t("role") },
                    { list: "accessGroup", label: Tr.t("access_group") }
                ]
                delegate: RowLayout {
                    required property var modelData
                    Layout.fillWidth: true
                    Layout.bottomMargin: 8
                    spacing: 8
                    Label {
                        Layout.preferredWidth: page.labelWidth
                        Layout.minimumWidth: page.labelWidth
                        Layout.maximumWidth: page.labelWidth
                        text: modelData.label
                        font.pixelSize: 16
                        wrapMode: Text.Wrap
                    }
                    DropDown {
                        objectName: modelData.list + "DropDown"
                        Layout.fillWidth: true
                        screenWidth: page.width
                        items: ({ company: enrollment.companies, role: enrollment.roles,
                                  accessGroup: enrollment.accessGroups })[modelData.list]
                        initialId: ({ company: enrollment.companyId, role: enrollment.roleId,
                                      accessGroup: enrollment.accessGroupId })[modelData.list]
                        onChosen: item => enrollment.choose(modelData.list, item.id)
                    }
                }
            }

            ExtendedEnrollFields {
                objectName: "extendedFields"
                Layout.fillWidth: true
                shown: enrollment.extendedFields
                expirationDate: enrollment.expirationDateText
                address1: enrollment.address1
                address2: enrollment.address2
                city: enrollment.city
                state: enrollment.state
                zip: enrollment.zip
                onPickDate: dateDialog.open()
                onEdited: (name, text) => enrollment[name] = text
            }

            PhotoBlock {
                objectName: "photoBlock"
                Layout.fillWidth: true
                Layout.topMargin: 8
                size: page.frameSize
                userPhotoFile: enrollment.photoFile
                idCardFile: enrollment.idCardFile
                revision: enrollment.pictureRevision
                onTakePicture: userPhoto => enrollment.takePicture(userPhoto)
                onClearPicture: userPhoto => enrollment.clearPicture(userPhoto)
                onCropPicture: userPhoto => enrollment.cropPicture(userPhoto)
            }

            // The users enrolled here during the last day.
            Label {
                objectName: "recentTitle"
                Layout.fillWidth: true
                Layout.topMargin: 16
                visible: enrollment.recentUsers.length > 0
                text: Tr.t("recently_enrolled_users")
                font.pixelSize: 18
                font.bold: true
            }
            Rectangle {
                Layout.fillWidth: true
                visible: enrollment.recentUsers.length > 0
                implicitHeight: recentColumn.implicitHeight
                color: "#E0E0E0"
                Column {
                    id: recentColumn
                    width: parent.width
                    Repeater {
                        model: enrollment.recentUsers
                        delegate: Column {
                            required property var modelData
                            required property int index
                            width: recentColumn.width
                            Rectangle {
                                visible: index > 0
                                width: parent.width
                                height: 1
                                color: "#9E9E9E"
                            }
                            UserListTile {
                                objectName: "recentUser_" + index
                                width: parent.width
                                index: parent.index
                                name: modelData.name
                                lines: [modelData.badge, modelData.time]
                                picture: modelData.picture
                                gender: modelData.gender
                                displayImages: enrollment.displayImages
                                genderFilter: enrollment.genderFilter
                                tileColor: "#E0E0E0"
                                screenWidth: Math.min(page.width, 880)
                                hoverEnabled: false
                            }
                        }
                    }
                }
            }
        }
    }

    ExpiryDateDialog {
        id: dateDialog
        objectName: "expirationDateDialog"
        startDate: enrollment.dialogDate
        onDayPicked: (year, month, day) => enrollment.pickDay(year, month, day)
    }

    Connections {
        target: enrollment
        function onFocusReleased() { scroller.forceActiveFocus() }
        function onScrollRequested(toEnd) {
            scrolling.stop()
            scrolling.to = toEnd ? Math.max(0, scroller.contentHeight - scroller.height) : 0
            scrolling.start()
        }
    }
}
