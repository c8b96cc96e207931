import QtQuick
import Keltrin

// The camera barcode scanner ("/barcode"); the desktop has no camera.
CameraUnavailablePage {
    objectName: "barcodeScannerPage"
    BarcodeScannerPageState { id: scanner }
    close: function() { scanner.close() }
}
