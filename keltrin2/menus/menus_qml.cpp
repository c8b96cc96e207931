/*
 * Makes the drawer and indicator state types creatable from QML and tells the page frame which qrc
 * file draws each drawer menu and status widget. The type registrations sit in the initialiser of
 * a local static and run once per process, while the component registrations after it run on each
 * call, with the same names and URLs every time.
 */
#include "keltrin2/menus/menus_qml.h"

#include <QQmlEngine>
#include <QUrl>

#include "keltrin2/base/frame_rules.h"
#include "keltrin2/base/page_frame_state.h"
#include "keltrin2/menus/drawer_menus.h"
#include "keltrin2/menus/status_indicators.h"

// Outside any namespace: the resource initialiser is declared where it is called.
static void initMenuResources() { Q_INIT_RESOURCE(menus); }

namespace ktr {

void registerMenuComponents() {
  static const bool registered = [] {
    // A resource collection linked in from a static library is not registered by itself, so this
    // call has to come before a qrc URL below is loaded.
    initMenuResources();
    qmlRegisterType<MainDrawerMenuState>("Keltrin", 1, 0, "MainDrawerMenuState");
    qmlRegisterType<SwitchModeDrawerMenuState>("Keltrin", 1, 0, "SwitchModeDrawerMenuState");
    qmlRegisterType<DemoModeDrawerMenuState>("Keltrin", 1, 0, "DemoModeDrawerMenuState");
    qmlRegisterType<ConnectionStatusState>("Keltrin", 1, 0, "ConnectionStatusState");
    qmlRegisterType<BleStatusBarState>("Keltrin", 1, 0, "BleStatusBarState");
    qmlRegisterType<GpsStatusState>("Keltrin", 1, 0, "GpsStatusState");
    return true;
  }();
  Q_UNUSED(registered);
  using frame_rules::DrawerContent;
  // Example: "GpsStatusWidget.qml" becomes "qrc:/keltrin/menus/GpsStatusWidget.qml".
  const auto component = [](const char* file) {
    return QUrl(QStringLiteral("qrc:/keltrin/menus/") + QLatin1String(file));
  };
  FrameComponents::registerComponent(frame_rules::componentNameOf(DrawerContent::mainMenu),
                                     component("MainDrawerMenu.qml"));
  FrameComponents::registerComponent(frame_rules::componentNameOf(DrawerContent::switchModeMenu),
                                     component("SwitchModeDrawerMenu.qml"));
  FrameComponents::registerComponent(frame_rules::componentNameOf(DrawerContent::demoMenu),
                                     component("DemoModeDrawerMenu.qml"));
  FrameComponents::registerComponent(QStringLiteral("ConnectionStatusWidget"), component("ConnectionStatusWidget.qml"));
  FrameComponents::registerComponent(QStringLiteral("GpsStatusWidget"), component("GpsStatusWidget.qml"));
}

}  // namespace ktr
