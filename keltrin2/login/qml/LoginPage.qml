import QtQuick
import QtQuick.Controls
import Keltrin
import "qrc:/keltrin/base"
import "qrc:/keltrin/ui_kit"

// The operator login: the Keltrin banner over the whole body, dark blue while it waits for a
// badge, red with "invalid_badge" while a refusal shows. The badge arrives from the reader; the
// screen has no controls of its own beyond the drawers.
PageFrame {
    id: page
    objectName: "loginPage"

    pageState: LoginPageState { id: login }
    title: Tr.t("keltrin")

    Banner {
        objectName: "loginBanner"
        anchors.fill: parent
        screenSize: Qt.size(page.width, page.height)
        prompt: Tr.t(login.promptKey)
        logoFile: "keltrin.png"
        backgroundColor: login.invalid ? Theme.red : "#0E17B6"
        textColor: "white"
        mode: 0
        scanDisabled: login.scanDisabled
    }
}
