/*
 * Makes the activity history available to QML: its compiled-in resources, its state types and the
 * two pages the Navigator opens by name.
 */
#include "keltrin2/activity_history/activity_history_qml.h"

#include <QQmlEngine>
#include <QUrl>

#include "keltrin2/activity_history/activity_history_state.h"
#include "keltrin2/navigation/navigator.h"

// Q_INIT_RESOURCE declares a function and so cannot be used inside a namespace; this wrapper stays
// at global scope for that reason.
static void initActivityHistoryResources() { Q_INIT_RESOURCE(activity_history); }

namespace ktr {

void registerActivityHistoryScreens() {
  // The static's initializer runs once, however often the function is called; the screen
  // registrations below it run on each call.
  static const bool registered = [] {
    initActivityHistoryResources();
    qmlRegisterType<ActivityHistoryState>("Keltrin", 1, 0, "ActivityHistoryState");
    qmlRegisterType<ActivityHistoryGridState>("Keltrin", 1, 0, "ActivityHistoryGridState");
    qmlRegisterType<ActivityHistoryPageState>("Keltrin", 1, 0, "ActivityHistoryPageState");
    return true;
  }();
  Q_UNUSED(registered);
  // The frame's end drawer finds the history through the Navigator's screens.
  Navigator::registerScreen(QStringLiteral("ActivityHistoryPage"),
                            QUrl(QStringLiteral("qrc:/keltrin/activity_history/ActivityHistoryPage.qml")));
  Navigator::registerScreen(QStringLiteral("ActivityHistoryGridPage"),
                            QUrl(QStringLiteral("qrc:/keltrin/activity_history/ActivityHistoryGridPage.qml")));
}

}  // namespace ktr
