#include "keltrin2/occupancy/occupancy_qml.h"

#include <QQmlEngine>
#include <QUrl>

#include "keltrin2/activity_history/activity_history_qml.h"
#include "keltrin2/embedding_status/embedding_status_qml.h"
#include "keltrin2/navigation/navigator.h"
#include "keltrin2/occupancy/occupancy_view_state.h"
#include "keltrin2/search/search_qml.h"

// Outside any namespace: the resource initialiser is declared where it is called.
static void initOccupancyResources() { Q_INIT_RESOURCE(occupancy); }

namespace ktr {

void registerOccupancyScreens() {
  static const bool registered = [] {
    initOccupancyResources();
    qmlRegisterType<OccupancyViewState>("Keltrin", 1, 0, "OccupancyViewState");
    qmlRegisterType<OccupancyDetailsState>("Keltrin", 1, 0, "OccupancyDetailsState");
    qmlRegisterType<OccupancyPageState>("Keltrin", 1, 0, "OccupancyPageState");
    return true;
  }();
  Q_UNUSED(registered);
  // Again on every call: a test may have replaced a page by a stand-in of its own.
  Navigator::registerScreen(QStringLiteral("OccupancyViewPage"),
                            QUrl(QStringLiteral("qrc:/keltrin/occupancy/OccupancyViewPage.qml")));
  Navigator::registerScreen(QStringLiteral("OccupancyDetailsPage"),
                            QUrl(QStringLiteral("qrc:/keltrin/occupancy/OccupancyDetailsPage.qml")));
}

void installOccupancyArea() {
  registerOccupancyScreens();
  registerActivityHistoryScreens();
  registerSearchScreens();
  installEmbeddingStatusArea();
}

}  // namespace ktr
