import QtQuick
import QtQuick.Controls
import Keltrin
import "qrc:/keltrin/ui_kit"
import "qrc:/guard_tour_feature/widgets"

// The application's root inside the host's view (KeltrinApp): the one page stack that follows
// the Navigator, the spinner while the first page is decided, and the window's overlay for the
// server link's dialogs and for the dialogs, the one toast and the one snack bar of the state
// classes (UiServicesHost). It is laid out right to left in a right-to-left language.
Page {
    id: root
    objectName: "keltrinRoot"

    title: "Keltrin"

    LayoutMirroring.enabled: Tr.rightToLeft
    LayoutMirroring.childrenInherit: true

    // Every label shows its text as written, in every language: Material sets a button's, a tool
    // button's and a tab's in capitals ("CANCEL", "ACEPTAR") unless a control above it says
    // otherwise. Every text is drawn in the faces of the language on screen (the forms Chinese
    // and Japanese give the characters they share). The pages' controls inherit both from the
    // root.
    font: Tr.faces(Qt.font({ capitalization: Font.MixedCase }))

    // The server link's dialogs count as shown while this root lives.
    Component.onCompleted: KeltrinAppState.showDialogsIn(root)

    // Dialogs, drawers, the toast and the snack bar live in the window's overlay, beside this page
    // rather than under it: the overlay mirrors by the same rule, for every popup at once.
    Binding {
        target: root.Overlay.overlay
        property: "LayoutMirroring.enabled"
        value: Tr.rightToLeft
    }
    Binding {
        target: root.Overlay.overlay
        property: "LayoutMirroring.childrenInherit"
        value: true
    }
    // A popup takes its font from the style rather than from this page: each takes the root's
    // faces and rule for capitals as it enters the overlay, and again when the language changes,
    // and passes them on to its own controls.
    function dressPopups() {
        const popups = root.Overlay.overlay.children
        for (let i = 0; i < popups.length; ++i) {
            // A popup being deleted still has its place in the list, empty, until it has gone.
            if (!popups[i] || popups[i].font === undefined)
                continue
            popups[i].font = Tr.faces(popups[i].font)
            popups[i].font.capitalization = root.font.capitalization
        }
    }
    onFontChanged: dressPopups()
    Connections {
        target: root.Overlay.overlay
        function onChildrenChanged() {
            root.dressPopups()
        }
    }

    // One gesture, one action, on every page and popup of the window: the later clicks of a
    // double click never land on what its first click opened, and a drag is never a tap.
    GestureGuard {
        objectName: "gestureGuard"
    }

    // Badges read by a keyboard-wedge reader become badge reads wherever the focus is.
    KtrRawKeyboardListener {
        id: keyboardWedge
        objectName: "keyboardWedge"
        anchors.fill: parent

        StackView {
            id: pages
            objectName: "pageStack"
            anchors.fill: parent
            visible: !KeltrinAppState.deciding && !KeltrinAppState.startupFailed

            // No page change is animated: the reader's look turns page transitions off, so a page
            // (a result, the reading screen it returns to) is whole in its first frame. The README
            // says what a slide costs the software renderer.
            pushEnter: null
            pushExit: null
            popEnter: null
            popExit: null
            replaceEnter: null
            replaceExit: null
        }

        BusyIndicator {
            objectName: "startupSpinner"
            anchors.centerIn: parent
            running: KeltrinAppState.deciding
            visible: running
        }

        // After the start-up failed or found the reader running already, or when the decided
        // page is not part of this build: a notice rather than a blank window.
        Column {
            anchors.centerIn: parent
            width: Math.min(parent.width - 48, 720)
            spacing: 24

            Label {
                objectName: "rootNotice"
                width: parent.width
                visible: KeltrinAppState.startupFailed || (!KeltrinAppState.deciding && pages.depth === 0)
                text: KeltrinAppState.alreadyRunning ? Tr.t("reader_already_running")
                      : KeltrinAppState.startupFailed ? Tr.t("startup_failed") : Tr.t("screen_not_available")
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: 20
            }

            Button {
                objectName: "closeProgramButton"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: KeltrinAppState.alreadyRunning
                text: Tr.t("ok")
                highlighted: true
                onClicked: KeltrinAppState.quit()
            }
        }
    }

    // The guard-tour screens' red toast (scan refusals, no camera).
    GuardTourToastHost {
        helper: GuardTourToasts
    }

    // The page stack follows the Navigator's requests in their order. A page whose state
    // decides at once and opens the next screen asks while the stack is still putting it in
    // place, which the stack refuses: such a request is applied as soon as the stack is done.
    property var pendingPageChanges: []
    property bool changingPages: false
    function changePages(change) {
        pendingPageChanges.push(change)
        if (changingPages)
            return
        changingPages = true
        try {
            while (pendingPageChanges.length > 0)
                pendingPageChanges.shift()()
        } finally {
            changingPages = false
            collectAfterFrame = true
        }
    }

    // What a page change leaves behind (the page that went, the last read's state) is collected
    // once the new page's frame is drawn, while the reader waits for the next badge: left to the
    // engine, a collection runs whenever an allocation crosses its threshold, which may be in the
    // middle of the next read, before its result's first frame.
    property bool collectAfterFrame: false
    Connections {
        target: root.Window.window
        enabled: root.collectAfterFrame
        // On the UI thread, as the frame is handed to the renderer: the collection runs next.
        function onAfterAnimating() {
            root.collectAfterFrame = false
            Qt.callLater(gc)
        }
    }

    // The pages the Navigator keeps (keepsPage) wait here, hidden, between two showings; the
    // stack hands back the pages it did not build to where they came from.
    Item {
        id: sparePages
        objectName: "sparePages"
        visible: false
        property var byComponent: ({})
    }
    // What the stack is to show for `component`: a kept page (the one waiting, given a new state,
    // or one built here for keeping), else the component, which the stack builds and destroys.
    function pageFor(component, properties) {
        if (!Navigator.keepsPage(component))
            return component
        const key = String(component)
        const waiting = sparePages.byComponent[key] || []
        let page = waiting.pop()
        if (page) {
            for (const name in properties)
                page[name] = properties[name]
            page.renew()
            return page
        }
        page = Qt.createComponent(component).createObject(sparePages, properties)
        // Sized by the window rather than by the stack: the stack gives a page it sized back at
        // its implicit size, and every text of a kept page would then be laid out again at that
        // width when it leaves, and at the stack's width before its next frame.
        page.width = Qt.binding(() => pages.width)
        page.height = Qt.binding(() => pages.height)
        page.StackView.removed.connect(() => {
            // A window that closes takes its pages down with the stack: nothing is kept then.
            if (typeof page.retire !== "function")
                return
            page.retire()
            const spare = sparePages.byComponent[key] || []
            spare.push(page)
            sparePages.byComponent[key] = spare
        })
        return page
    }

    Connections {
        target: Navigator

        function onPushRequested(component, properties) {
            root.changePages(() => pages.push(root.pageFor(component, properties), properties, StackView.Immediate))
        }
        function onReplaceRequested(component, properties) {
            root.changePages(() => pages.replace(pages.currentItem, root.pageFor(component, properties), properties,
                                                 StackView.Immediate))
        }
        function onResetRequested(component, properties) {
            root.changePages(() => {
                pages.clear(StackView.Immediate)
                pages.push(root.pageFor(component, properties), properties, StackView.Immediate)
            })
        }
        function onPopRequested() {
            root.changePages(() => pages.pop(StackView.Immediate))
        }
        function onClearRequested() {
            root.changePages(() => pages.clear(StackView.Immediate))
        }
    }

    // The state classes' dialogs, toast and snack bar, above the pages.
    UiServicesHost {
        objectName: "uiServicesHost"
        z: 1
        services: KeltrinAppState.uiServices
    }

    // The forms' pictures: the file dialog that stands in for the camera, and the crop dialog.
    ImageCaptureHost {
        objectName: "imageCaptureHost"
        z: 1
    }

    TrustCertificateDialog {
        id: trustDialog
        objectName: "trustCertificateDialog"
        parent: Overlay.overlay
        onAccepted: KeltrinAppState.answerCertificate(true)
        onRejected: KeltrinAppState.answerCertificate(false)
    }

    Component {
        id: checkServerDialogComponent

        CheckServerDialog {
            id: checkDialog
            objectName: "checkServerDialog"
            property QtObject dialogState

            parent: Overlay.overlay
            title: dialogState ? dialogState.title : ""
            busy: dialogState ? dialogState.busy : false
            message: dialogState ? dialogState.message : ""
            buttonLabel: dialogState ? dialogState.buttonLabel : ""
            onButtonClicked: dialogState.close()
            onClosed: {
                KeltrinAppState.releaseDialogState(dialogState)
                checkDialog.destroy()
            }

            Connections {
                target: checkDialog.dialogState
                function onCloseRequested() {
                    checkDialog.close()
                }
            }
        }
    }

    SyncDialogsHost {
        objectName: "syncDialogsHost"
    }

    Connections {
        target: KeltrinAppState

        function onCertificateConfirmationRequested(title, body, cancelLabel, acceptLabel) {
            trustDialog.title = title
            trustDialog.body = body
            trustDialog.cancelLabel = cancelLabel
            trustDialog.acceptLabel = acceptLabel
            trustDialog.open()
        }
        function onCheckServerDialogRequested(dialogState) {
            checkServerDialogComponent.createObject(root, {dialogState: dialogState}).open()
        }
    }
}
