import QtQuick
import QtQuick.Controls
import Keltrin
import "qrc:/keltrin/ui_kit"

// The window's side of a synchronisation's dialogs: each progress dialog and each "Connecting..."
// loader that KeltrinAppState asks for opens in the window's overlay, made for that request and
// destroyed once closed. They count as shown while the root that holds this lives.
Item {
    id: host

    Component {
        id: progressComponent

        SyncProgressDialog {
            parent: Overlay.overlay
            onClosed: destroy()
        }
    }

    Component {
        id: loaderComponent

        LoaderDialog {
            id: loader
            property int loaderId

            parent: Overlay.overlay
            onClosed: {
                KeltrinAppState.loaderClosed(loaderId)
                destroy()
            }

            Connections {
                target: KeltrinAppState
                function onLoaderCloseRequested(id) {
                    if (id === loader.loaderId)
                        loader.close()
                }
            }
        }
    }

    Connections {
        target: KeltrinAppState

        function onSyncProgressDialogRequested(dialogState) {
            progressComponent.createObject(host, {objectName: "syncProgressDialog", dialogState: dialogState}).open()
        }
        function onLoaderDialogRequested(id, text) {
            loaderComponent.createObject(host, {objectName: "loaderDialog", loaderId: id, text: text}).open()
        }
    }
}
