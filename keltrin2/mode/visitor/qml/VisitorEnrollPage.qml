import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Keltrin
import "qrc:/keltrin/base"
import "qrc:/keltrin/ui_kit"

// The visitor registration: the visitor's photo, names, licence and its expiry, company (or a
// new one), access group and badge, the address when the profile asks for it, and "done", which
// stores the visitor and shows the first passage's result in this page's place. Reached from a
// scanning page, it has a back arrow and no drawer.
PageFrame {
    id: page
    objectName: "visitorEnrollPage"

    // The identity document's fields the page opens with (the route's page property).
    property var initialData: ({})

    pageState: VisitorEnrollPageState {
        id: visitor
        initialData: page.initialData
    }
    title: visitor.title
    // Sized as on a tall screen in either orientation: wider than high the title widget's limit
    // of 20 is what holds it.
    titleSize: width * 0.048
    drawerEnableOpenDragGesture: false

    Flickable {
        id: scroller
        objectName: "visitorForm"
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
            duration: 300
            easing.type: Easing.InOutQuad
        }

        Rectangle {
            width: scroller.contentWidth
            height: Math.max(scroller.contentHeight, scroller.height)
            color: "white"
            // A tap beside the fields takes the keyboard focus from them.
            MouseArea {
                anchors.fill: parent
                onClicked: scroller.forceActiveFocus()
            }
        }

        ColumnLayout {
            id: form
            x: (scroller.width - width) / 2
            y: 16
            width: Math.min(scroller.width - 32, 720)
            spacing: 8

            // 0.7 of the screen's width, centred: on a wide screen wider than the form's column.
            Item {
                Layout.fillWidth: true
                implicitHeight: photoFrame.size
                ImageFrame {
                    id: photoFrame
                    objectName: "photoFrame"
                    anchors.horizontalCenter: parent.horizontalCenter
                    size: page.width * 0.7
                    color: Theme.tealFrame
                    cropAllowed: true
                    file: visitor.photoFile
                    revision: visitor.pictureRevision
                    onCleared: visitor.clearPicture()
                    onCropRequested: visitor.cropPicture()
                }
            }
            KtrButton {
                objectName: "takePhotoButton"
                Layout.fillWidth: true
                text: Tr.t("take_photo").toUpperCase()
                onClicked: visitor.takePicture()
            }

            LabelledField {
                objectName: "firstNameField"
                Layout.fillWidth: true
                keyboardAction: "next"
                label: Tr.t("first_name")
                value: visitor.firstName
                onEdited: text => visitor.firstName = text
            }
            LabelledField {
                objectName: "lastNameField"
                Layout.fillWidth: true
                keyboardAction: "next"
                label: Tr.t("last_name")
                value: visitor.lastName
                onEdited: text => visitor.lastName = text
            }
            LabelledField {
                objectName: "licenseNumberField"
                Layout.fillWidth: true
                keyboardAction: "next"
                label: Tr.t("license_number")
                value: visitor.licenseNumber
                onEdited: text => visitor.licenseNumber = text
            }

            FormLabel { Layout.fillWidth: true; text: Tr.t("expiration_date") }
            DateField {
                objectName: "expirationDateField"
                Layout.fillWidth: true
                dateText: visitor.expirationDateText
                onClicked: dateDialog.open()
            }

            FormLabel { Layout.fillWidth: true; text: Tr.t("company") }
            DropDown {
                objectName: "companyDropDown"
                Layout.fillWidth: true
                screenWidth: page.width
                items: visitor.companies
                initialId: visitor.companyId
                onChosen: item => visitor.choose("company", item.id)
            }
            LabelledField {
                objectName: "newCompanyField"
                Layout.fillWidth: true
                label: Tr.t("add_new_company")
                value: visitor.newCompany
                onEdited: text => visitor.newCompany = text
            }

            FormLabel { Layout.fillWidth: true; text: Tr.t("access_group") }
            DropDown {
                objectName: "accessGroupDropDown"
                Layout.fillWidth: true
                screenWidth: page.width
                items: visitor.accessGroups
                initialId: visitor.accessGroupId
                onChosen: item => visitor.choose("accessGroup", item.id)
            }

            LabelledField {
                id: badgeField
                objectName: "badgeField"
                Layout.fillWidth: true
                label: Tr.t("badge_no")
                value: visitor.badgeNo
                onEdited: text => visitor.badgeNo = text
            }

            // The address, when the profile asks for it.
            Repeater {
                model: visitor.extendedFields ? [
                    { name: "address1", label: Tr.t("address_1") },
                    { name: "address2", label: Tr.t("address_2") },
                    { name: "city", label: Tr.t("city") },
                    { name: "state", label: Tr.t("state") },
                    { name: "zip", label: Tr.t("zip") }
                ] : []
                delegate: LabelledField {
                    required property var modelData
                    objectName: modelData.name + "Field"
                    Layout.fillWidth: true
                    label: modelData.label
                    value: visitor[modelData.name]
                    lengthLimit: modelData.name === "zip" ? 5 : 0
                    // A numeric keyboard for the zip, which keeps letters all the same (postal
                    // codes with letters exist); Enter ends the input there.
                    field.inputMethodHints: modelData.name === "zip" ? Qt.ImhDigitsOnly : Qt.ImhNoPredictiveText
                    keyboardAction: modelData.name === "zip" ? "done" : ""
                    onEdited: text => visitor[modelData.name] = text
                }
            }

            KtrButton {
                objectName: "doneButton"
                Layout.fillWidth: true
                Layout.topMargin: 16
                text: Tr.t("done")
                enabled: !visitor.submitting
                backgroundColor: "black"
                foregroundColor: "white"
                onClicked: visitor.submitVisitor()
            }
        }
    }

    ExpiryDateDialog {
        id: dateDialog
        objectName: "expirationDateDialog"
        startDate: visitor.dialogDate
        onDayPicked: (year, month, day) => visitor.pickDay(year, month, day)
    }

    Connections {
        target: visitor
        function onFocusReleased() { scroller.forceActiveFocus() }
        // After the next frame: the document's fields have laid the form out anew.
        function onFocusBadgeRequested() { Qt.callLater(page.focusBadge) }
    }
    function focusBadge() {
        badgeField.field.forceActiveFocus()
        scrolling.stop()
        scrolling.to = Math.max(0, scroller.contentHeight - scroller.height)
        scrolling.start()
    }
}
