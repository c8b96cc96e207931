import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Keltrin
import "qrc:/keltrin/ui_kit"

// The kit's elements laid out in sheets; the gallery program shows each sheet and saves it.
ApplicationWindow {
    id: window
    // Most sheets; those of the cards on the result screen take the program's window sizes.
    width: windowSizes[sheets[sheet]] ? windowSizes[sheets[sheet]].width : 900
    height: windowSizes[sheets[sheet]] ? windowSizes[sheets[sheet]].height : 1200
    visible: true
    title: "Keltrin kit gallery"
    Material.theme: Material.Light
    Material.primary: "black"
    // As the application's style file sets it.
    Material.accent: Material.Blue

    readonly property var sheets: ["photos", "banners", "banners_landscape", "rows", "alert_dialog",
        "confirmation_dialog", "password_dialog", "pin_and_logout", "swipe_to_unlock", "buttons_and_icons",
        "forms", "enrolment_blocks", "date_dialog", "toast_and_snack_bar", "volume", "pin_and_logout_ar",
        "forms_ar", "sync_dialog", "loader_dialog", "sync_dialog_ar", "loader_dialog_ar",
        "pin_card_landscape", "pin_card_portrait", "pin_card_landscape_ar", "pin_card_portrait_ar",
        "logout_card_landscape", "logout_card_portrait_ar"]
    readonly property var windowSizes: ({
        "pin_card_landscape": Qt.size(1280, 720), "pin_card_portrait": Qt.size(720, 1280),
        "pin_card_landscape_ar": Qt.size(1280, 720), "pin_card_portrait_ar": Qt.size(720, 1280),
        "logout_card_landscape": Qt.size(1280, 720), "logout_card_portrait_ar": Qt.size(720, 1280)
    })
    property int sheet: 0

    function prepare() { if (loader.item && loader.item.prepare) loader.item.prepare() }
    function tidy() { if (loader.item && loader.item.tidy) loader.item.tidy() }

    LayoutMirroring.enabled: Tr.rightToLeft
    LayoutMirroring.childrenInherit: true

    UiServicesHost { id: host; services: galleryServices; z: 10 }

    Loader {
        id: loader
        anchors.fill: parent
        sourceComponent: [photos, banners, bannersLandscape, rows, alertDialog, confirmationDialog,
            passwordDialog, pinAndLogout, swipe, buttons, forms, enrolment, dateDialog, messages, volume,
            pinAndLogout, forms, syncDialog, loaderDialog, syncDialog, loaderDialog, pinCard, pinCard, pinCard,
            pinCard, logoutCard, logoutCard][window.sheet]
    }

    component Caption: Label {
        font.pixelSize: 13
        color: "#616161"
        Layout.topMargin: 10
    }

    Component {
        id: photos
        Pane {
            GridLayout {
                columns: 4
                columnSpacing: 28
                rowSpacing: 6
                Caption { text: "round avatar" } Caption { text: "rounded square" } Caption { text: "circle" } Caption { text: "with border" }
                UserPhoto { round: true; picture: samplePortrait }
                UserPhoto { size: 140; picture: samplePortrait }
                UserPhoto { size: 140; circle: true; picture: samplePortrait }
                UserPhoto { size: 140; picture: otherPortrait; borderColor: "#0E17B6"; borderWidth: 3; padding: 8 }
                Caption { text: "no picture" } Caption { text: "vehicle, no picture" } Caption { text: "not a picture" } Caption { text: "gender filter (operator 1, user 0)" }
                UserPhoto { size: 140 }
                UserPhoto { size: 140; placeholder: "assets/images/car.png" }
                UserPhoto { size: 140; picture: new ArrayBuffer(12) }
                UserPhoto { size: 140; picture: samplePortrait; genderFilter: true; gender: 0 }
                Caption { text: "round, no picture" } Caption { text: "small, in a list" } Caption { text: "images off (nothing)" } Caption { text: "" }
                UserPhoto { round: true }
                UserPhoto { size: 64; picture: otherPortrait; shadow: false }
                UserPhoto { size: 140; showImages: false; picture: samplePortrait }
                Item { width: 1 }
            }
        }
    }

    Component {
        id: banners
        Pane {
            padding: 8
            RowLayout {
                anchors.fill: parent
                spacing: 8
                Banner {
                    Layout.preferredWidth: 280; Layout.fillHeight: true
                    screenSize: Qt.size(280, 1180)
                    prompt: "Please present your badge"; logoFile: "entry.png"; mode: 1
                    backgroundColor: Theme.bannerColorPair(true).background
                    textColor: Theme.bannerColorPair(true).foreground
                    lineUnderLogo: Component { Label { text: "Door: Main entrance"; font.pixelSize: 18; horizontalAlignment: Text.AlignHCenter; padding: 6 } }
                }
                Banner {
                    Layout.preferredWidth: 280; Layout.fillHeight: true
                    screenSize: Qt.size(280, 1180)
                    prompt: "Please present your badge"; logoFile: "exit.png"; mode: 2
                    backgroundColor: Theme.bannerColorPair(false).background
                    textColor: Theme.bannerColorPair(false).foreground
                    showAlarmButton: true
                }
                Banner {
                    Layout.preferredWidth: 280; Layout.fillHeight: true
                    screenSize: Qt.size(280, 1180)
                    prompt: "Please present your badge"; logoFile: "verification.png"; mode: 4
                    scanDisabled: true
                }
            }
        }
    }

    Component {
        id: bannersLandscape
        Pane {
            padding: 8
            ColumnLayout {
                anchors.fill: parent
                Banner {
                    Layout.fillWidth: true; Layout.preferredHeight: 560
                    screenSize: Qt.size(880, 560)
                    prompt: "Present your badge to enter"; logoFile: "multi_user_entry.png"; mode: 8
                    backgroundColor: Theme.green; textColor: "white"
                    lineUnderLogo: Component { Label { text: "Zone: Warehouse"; font.pixelSize: 18; horizontalAlignment: Text.AlignHCenter; padding: 6 } }
                }
                Banner {
                    Layout.fillWidth: true; Layout.fillHeight: true
                    screenSize: Qt.size(880, 560)
                    prompt: "Away from the door"; logoFile: "keltrin.png"; mode: 6
                    backgroundColor: Theme.darkBlue; textColor: "white"
                    doorByGps: true; awayFromDoor: true
                }
            }
        }
    }

    Component {
        id: rows
        ScrollView {
            ColumnLayout {
                width: window.width
                spacing: 0
                Caption { text: "  user rows (index 0, 1, 2), vehicle, muster custom line" }
                UserListTile { Layout.fillWidth: true; index: 0; screenWidth: window.width; name: "Doe, Jane"; lines: ["Badge #: 100234"]; picture: samplePortrait; pictureWidth: 90 }
                UserListTile { Layout.fillWidth: true; index: 1; screenWidth: window.width; name: "Okafor, Chidi"; lines: ["Employee #: E-5521", "2026-12-14 08:12:03", "Warehouse"]; pictureWidth: 90 }
                UserListTile { Layout.fillWidth: true; index: 2; screenWidth: window.width; name: "Müller-Lüdenscheidt, Maximiliane Theresa"; lines: ["Email: m.mueller@example.com"]; picture: otherPortrait; pictureWidth: 90 }
                UserListTile { Layout.fillWidth: true; index: 3; screenWidth: window.width; name: "KT-482-LX"; isVehicle: true; lines: ["Badge #: 900017"]; pictureWidth: 90 }
                UserListTile { Layout.fillWidth: true; index: 4; screenWidth: window.width; customLine: "Assembly point B — first aider"; customLineSize: 22; customLineAlignment: Text.AlignHCenter; pictureWidth: 90 }
                Caption { text: "  vehicle details: granted, refused" }
                VehicleDetails { Layout.fillWidth: true; foregroundColor: Theme.validColorPair().foreground; backgroundColor: Theme.validColorPair().background; licensePlate: "KT-482-LX"; vehicleType: "Van"; company: "Harbor Logistics" }
                VehicleDetails { Layout.fillWidth: true; foregroundColor: Theme.invalidColorPair().foreground; backgroundColor: Theme.invalidColorPair().background; licensePlate: ""; vehicleType: "Articulated lorry with a very long type name"; company: "Northwind Facilities" }
                Caption { text: "  vehicle info column, 24 point" }
                VehicleInfoColumn { Layout.fillWidth: true; licensePlate: "KD-482-LX"; vehicleType: "Van"; company: "Harbor Logistics"; fontSize: 24 }
                Caption { text: "  pick list (row 1 selected)" }
                PickListRow { Layout.fillWidth: true; index: 0; label: "Main entrance" }
                PickListRow { Layout.fillWidth: true; index: 1; label: "Loading dock"; selected: true }
                PickListRow { Layout.fillWidth: true; index: 2; label: "Server room" }
                PickListRow { Layout.fillWidth: true; index: 3; label: "Roof access" }
                Caption { text: "  sort toggles, settings rows, swipe row" }
                RowLayout {
                    SortToggle { label: "Last"; column: "last_name" }
                    SortToggle { label: "First"; column: "first_name"; descending: false }
                    SortToggle { label: "Time in zone"; column: "current_zone_timestamp"; highlighted: true }
                }
                SettingsRow { Layout.fillWidth: true; title: "Server address"; subtitle: "reader.example.com:30001" }
                SettingsRow { Layout.fillWidth: true; title: "Language" }
                SwipeRow {
                    id: swipeRow
                    Layout.fillWidth: true
                    row: PickListRow { width: swipeRow.width; index: 1; label: "Swiped open" }
                    Component.onCompleted: swipeRow.swipe.open(SwipeDelegate.Left)
                }
                Caption { text: "  placeholders and the rooted-device notice" }
                RowLayout {
                    LoadingPlaceholder {}
                    MessagePlaceholder { text: "No users found"; Layout.fillWidth: true }
                }
                RootedDeviceWarning { rooted: true; Layout.fillWidth: true }
            }
        }
    }

    Component {
        id: alertDialog
        Item {
            function prepare() { dialog.open() }
            function tidy() { dialog.close() }
            AlertDialog {
                id: dialog
                title: "Log off"
                message: "Do you want to log off the operator <b>Jane</b>?"
                textPositive: Tr.t("ok")
                textNegative: Tr.t("cancel")
            }
        }
    }

    Component {
        id: confirmationDialog
        Item {
            function prepare() { dialog.open() }
            function tidy() { dialog.close() }
            AlertDialog {
                id: dialog
                message: "The muster is finished. Everybody is accounted for."
                textPositive: Tr.t("ok")
                dismissible: false
            }
        }
    }

    Component {
        id: syncDialog
        Item {
            function prepare() { dialog.open() }
            function tidy() { dialog.close() }
            // A run part-way through the users, as its progress reads.
            SyncProgressDialog {
                id: dialog
                dialogState: QtObject {
                    property string title
                    property string cancelLabel
                    property string heading: "Updating users"
                    property string figure: "1200/5000"
                    property string details: "Processing users...\nUsers left: 3800\nGroups and doors follow"
                    signal closeRequested()
                    function start() {}
                    function cancel() {}
                    function viewClosed() {}
                }
            }
        }
    }

    Component {
        id: loaderDialog
        Item {
            function prepare() { dialog.open() }
            function tidy() { dialog.close() }
            LoaderDialog { id: dialog }
        }
    }

    Component {
        id: passwordDialog
        Item {
            function prepare() {
                dialog.open()
                const field = dialog.contentItem.children[1]
                field.text = "s3cret"
            }
            function tidy() { dialog.close() }
            PasswordDialog { id: dialog; message: "Enter the password to access settings" }
        }
    }

    Component {
        id: pinAndLogout
        Pane {
            background: Rectangle { color: "#ECEFF1" }
            ColumnLayout {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 24
                Caption { text: Tr.rightToLeft ? "" : "PIN pad, digits hidden and shown" }
                PinPad { id: hidden; screenWidth: 860; Component.onCompleted: pinText(hidden, "4821", true) }
                PinPad { id: shown; screenWidth: 860; Component.onCompleted: pinText(shown, "4821", false) }
                LogoutChoice { screenWidth: 860 }
                SearchBox { Layout.fillWidth: true; label: Tr.t("cancel"); hint: "Name or badge"; hasFilter: true; text: Tr.rightToLeft ? "محمد" : "" }
            }
            function pinText(pad, text, obscured) {
                const field = pad.contentItem.children[1]
                field.text = text
                field.obscured = obscured
            }
        }
    }

    // The PIN card and the logout choice as the result screen lays them out in the whole window.
    Component {
        id: pinCard
        Rectangle {
            color: Theme.grey
            PinPad {
                id: pad
                anchors.centerIn: parent
                width: Math.min(parent.width - 32, 560)
                screenWidth: window.width
                Component.onCompleted: {
                    const field = pad.contentItem.children[1]
                    field.text = "4821"
                }
            }
        }
    }
    Component {
        id: logoutCard
        Rectangle {
            color: Theme.grey
            LogoutChoice {
                anchors.centerIn: parent
                width: Math.min(parent.width - 32, 560)
                screenWidth: window.width
            }
        }
    }

    Component {
        id: swipe
        RowLayout {
            spacing: 8
            SwipeToUnlock { Layout.preferredWidth: 290; Layout.fillHeight: true; screenSize: Qt.size(290, 1200) }
            SwipeToUnlock { id: half; Layout.preferredWidth: 290; Layout.fillHeight: true; screenSize: Qt.size(290, 1200); Component.onCompleted: half.position = 110 }
            SwipeToUnlock { id: done; Layout.preferredWidth: 290; Layout.fillHeight: true; screenSize: Qt.size(290, 1200); Component.onCompleted: { done.dragBy(400); done.release() } }
        }
    }

    Component {
        id: buttons
        Pane {
            ColumnLayout {
                width: 860
                spacing: 14
                Caption { text: "flat buttons" }
                KtrButton { Layout.fillWidth: true; text: "LOGOUT" }
                KtrButton { Layout.fillWidth: true; text: "Done"; backgroundColor: Theme.green; foregroundColor: "white"; borderColor: Theme.green; cornerRadius: 8; minimumHeight: 56 }
                KtrButton { Layout.preferredWidth: 300; text: Tr.t("submit"); cornerRadius: 24 }
                Caption { text: "picture button on the app bar" }
                Rectangle {
                    Layout.fillWidth: true; height: 56; color: "black"
                    ImageButton { anchors.verticalCenter: parent.verticalCenter; x: 12; iconName: "ic_enroll_user"; text: "Enroll" }
                }
                Caption { text: "icons, tinted" }
                Flow {
                    Layout.fillWidth: true
                    spacing: 14
                    Repeater {
                        model: ["ic_alarm", "ic_safe", "ic_enroll_user", "eye", "eye_off", "search", "close", "filter",
                                "filter_outline", "clear", "crop", "delete", "arrow_up", "arrow_down", "check",
                                "arrow_back", "calendar", "chevron_left", "chevron_right", "volume"]
                        Column {
                            spacing: 2
                            SvgIcon { anchors.horizontalCenter: parent.horizontalCenter; name: modelData; size: 40; color: index % 3 === 0 ? Theme.red : index % 3 === 1 ? Theme.darkBlue : Theme.green }
                            Label { text: modelData; font.pixelSize: 11 }
                        }
                    }
                }
                Caption { text: "titles, names and notices" }
                PageTitle { text: "Entry / Exit"; requestedSize: 30 }
                PageTitle { text: "Entry / Exit (landscape: at most 20)"; requestedSize: 30; landscape: true }
                NameText { Layout.fillWidth: true; text: "Jane Doe" }
                NameText { Layout.fillWidth: true; text: "Maximiliane Theresa Müller-Lüdenscheidt" }
                AnimatedNotice { Layout.fillWidth: true; text: "Access Granted"; color: Theme.green; fontSize: 30 }
                PlainLabel { text: "<b>Outside text</b> <img src='x'> stays plain" }
                DrawerHeader { Layout.fillWidth: true; screenHeight: 500 }
            }
        }
    }

    Component {
        id: forms
        Pane {
            ColumnLayout {
                width: 860
                spacing: 10
                TextFieldRow { Layout.fillWidth: true; label: "First name"; text: "Jane" }
                TextFieldRow { Layout.fillWidth: true; label: Tr.t("zip"); lengthLimit: 5; text: "123456789" }
                KtrTextField { Layout.fillWidth: true; placeholderText: "Server address"; filter: "ipAddress" }
                DropDown { Layout.fillWidth: true }
                DropDown { Layout.fillWidth: true; items: [{ id: "3", name: "North gate" }, { id: "5", name: "South gate" }]; initialId: "5" }
                DateField { Layout.fillWidth: true; dateText: "2027-03-31" }
                CheckRow { Layout.fillWidth: true; label: "I have read the safety rules"; required: true; checked: true }
                CheckRow { Layout.fillWidth: true; label: "Visitor has a vehicle" }
                YesNoRow { Layout.fillWidth: true; label: "Any symptoms today?"; yesText: "Yes"; noText: "No"; required: true; value: false }
                YesNoRow { Layout.fillWidth: true; label: "Escort required?"; yesText: "Yes"; noText: "No" }
                SearchBox { Layout.fillWidth: true; label: "Search"; hint: "Name or badge"; hasFilter: true; filterActive: true }
                SearchBox { Layout.fillWidth: true; hint: "Search (no label)" }
            }
        }
    }

    Component {
        id: enrolment
        Pane {
            ColumnLayout {
                width: 860
                spacing: 12
                PhotoBlock { Layout.fillWidth: true; size: 180; userPhotoFile: "" }
                Caption { text: "frame with a picture (clear and crop)" }
                ImageFrame { size: 180; cropAllowed: true; color: Theme.tealFrame; file: galleryPortraitFile }
                FingerprintBlock { Layout.fillWidth: true; shown: true; firstButtonText: "Scan finger 1"; secondButtonText: "Scan finger 2" }
                ExtendedEnrollFields { Layout.fillWidth: true; shown: true; expirationDate: "2027-03-31"; zip: "90210" }
            }
        }
    }

    Component {
        id: dateDialog
        Item {
            function prepare() { dialog.open() }
            function tidy() { dialog.close() }
            DateDialog { id: dialog; selectedDate: new Date(2026, 11, 14) }
        }
    }

    Component {
        id: messages
        Item {
            function prepare() {
                galleryServices.showToast("Settings saved")
                galleryServices.showSnackBar("Please set a zone first")
            }
            function tidy() {
                host.toast.close()
                host.snackBar.close()
            }
        }
    }

    Component {
        id: volume
        Pane {
            ColumnLayout {
                width: 600
                Caption { text: "system volume (a sound server at 65 %)" }
                VolumeSlider { Layout.fillWidth: true }
            }
        }
    }
}
