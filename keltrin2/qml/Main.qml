import QtQuick
import QtQuick.Controls.Material

// The application's root inside the host's view.
Page {
    objectName: "keltrinRoot"
}
