import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The enrolment form's fingerprint block (FingerPrintScanWidget): two frames, black around
// white, then a scan button under each. Not shown, it takes no space.
ColumnLayout {
    id: root
    property bool shown: false
    property real size: 140
    property string firstFile
    property string secondFile
    property string firstButtonText
    property string secondButtonText
    signal scan(int finger)
    signal clearFinger(int finger)

    visible: shown
    spacing: 8
    RowLayout {
        Layout.fillWidth: true
        Repeater {
            model: [root.firstFile, root.secondFile]
            Item {
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                implicitHeight: root.size
                Rectangle {
                    anchors.centerIn: parent
                    width: root.size
                    height: root.size
                    color: "black"
                    ImageFrame {
                        anchors.fill: parent
                        anchors.margins: 3
                        size: root.size - 6
                        file: modelData
                        onCleared: root.clearFinger(index + 1)
                    }
                }
            }
        }
    }
    RowLayout {
        Layout.fillWidth: true
        KtrButton { Layout.fillWidth: true; Layout.preferredWidth: 1; text: root.firstButtonText; onClicked: root.scan(1) }
        KtrButton { Layout.fillWidth: true; Layout.preferredWidth: 1; text: root.secondButtonText; onClicked: root.scan(2) }
    }
}
