import QtQuick
import Keltrin

// The banner's built-in logo (getBannerLogoWidget): a band 1.5 × the screen width wide and
// 0.1104 × its height high in the background colour, the language's banner picture centred on it.
Rectangle {
    id: root
    property size screenSize: Qt.size(800, 1280)
    property string fileName: "keltrin.png"
    property color backgroundColor: "white"

    color: backgroundColor
    implicitWidth: screenSize.width
    implicitHeight: screenSize.height * 0.1104
    clip: true

    Image {
        objectName: "bannerPicture"
        anchors.centerIn: parent
        width: Math.min(root.width, root.screenSize.width * 1.5)
        height: parent.height
        source: root.fileName.length > 0 ? Theme.bannerUrl(root.fileName, Tr.language) : ""
        fillMode: Image.PreserveAspectFit
        smooth: true
        // The pictures are drawn for the largest screens: decoded at the band's height, a
        // landscape window holds a third of the pixels and the renderer need not scale them on
        // every frame.
        sourceSize.height: Math.ceil(root.implicitHeight)
    }
}
