import QtQuick
import Keltrin

// The camera text recognition; the desktop has no camera.
CameraUnavailablePage {
    objectName: "ocrScanPage"
    OcrScanPageState { id: recognition }
    close: function() { recognition.close() }
}
