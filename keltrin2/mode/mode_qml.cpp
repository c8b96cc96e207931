#include "keltrin2/mode/mode_qml.h"

#include <QQmlEngine>
#include <QUrl>

#include "keltrin2/mode/door/set_door_page_state.h"
#include "keltrin2/mode/entry_exit/deferred_door_selector_page_state.h"
#include "keltrin2/mode/entry_exit/entry_exit_page_state.h"
#include "keltrin2/mode/vehicle_entry_exit/vehicle_entry_exit_page_state.h"
#include "keltrin2/navigation/navigator.h"

// Outside any namespace: the resource initialiser is declared where it is called.
static void initModeResources() { Q_INIT_RESOURCE(mode); }

namespace ktr {

void registerModeScreens() {
  static const bool registered = [] {
    initModeResources();
    qmlRegisterType<EntryExitPageState>("Keltrin", 1, 0, "EntryExitPageState");
    qmlRegisterType<SetDoorPageState>("Keltrin", 1, 0, "SetDoorPageState");
    qmlRegisterType<DeferredDoorSelectorPageState>("Keltrin", 1, 0, "DeferredDoorSelectorPageState");
    qmlRegisterType<VehicleEntryExitPageState>("Keltrin", 1, 0, "VehicleEntryExitPageState");
    return true;
  }();
  Q_UNUSED(registered);
  // Again on every call: a test may have replaced a page by a stand-in of its own.
  Navigator::registerScreen(QStringLiteral("EntryExitPage"), QUrl(QStringLiteral("qrc:/keltrin/mode/EntryExitPage.qml")));
  Navigator::registerScreen(QStringLiteral("SetDoorPage"), QUrl(QStringLiteral("qrc:/keltrin/mode/SetDoorPage.qml")));
  Navigator::registerScreen(QStringLiteral("DeferredDoorSelectorPage"),
                            QUrl(QStringLiteral("qrc:/keltrin/mode/DeferredDoorSelectorPage.qml")));
  Navigator::registerScreen(QStringLiteral("VehicleEntryExitPage"),
                            QUrl(QStringLiteral("qrc:/keltrin/mode/VehicleEntryExitPage.qml")));
}

}  // namespace ktr
