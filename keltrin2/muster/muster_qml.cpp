#include "keltrin2/muster/muster_qml.h"

#include <QQmlEngine>
#include <QUrl>

#include "keltrin2/base/page_frame_state.h"
#include "keltrin2/base/send_debug_activities_helper.h"
#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/muster/muster_helper.h"
#include "keltrin2/muster/muster_page_state.h"
#include "keltrin2/muster/muster_sites_menu_state.h"
#include "keltrin2/muster/zone_selection.h"
#include "keltrin2/navigation/navigator.h"
#include "keltrin2/server_link/reader_profile_helper.h"
#include "keltrin2/validation/validation_hooks.h"

// Outside any namespace: the resource initialiser is declared where it is called.
static void initMusterResources() { Q_INIT_RESOURCE(muster); }

namespace ktr {

void registerMusterScreens() {
  static const bool registered = [] {
    initMusterResources();
    qmlRegisterType<MusterPageState>("Keltrin", 1, 0, "MusterPageState");
    qmlRegisterType<MusterSitesMenuState>("Keltrin", 1, 0, "MusterSitesMenuState");
    qmlRegisterUncreatableType<ZoneSelectionState>("Keltrin", 1, 0, "ZoneSelectionState",
                                                   QStringLiteral("The muster screen makes its own"));
    qmlRegisterUncreatableType<MusterListModel>("Keltrin", 1, 0, "MusterListModel",
                                                QStringLiteral("The muster screen makes its own"));
    return true;
  }();
  Q_UNUSED(registered);
  // Again on every call: a test may have replaced a page by a stand-in of its own.
  Navigator::registerScreen(QStringLiteral("MusterPage"), QUrl(QStringLiteral("qrc:/keltrin/muster/MusterPage.qml")));
  FrameComponents::registerComponent(QStringLiteral("SetMusterSitesDrawerMenu"),
                                     QUrl(QStringLiteral("qrc:/keltrin/muster/SetMusterSitesDrawerMenu.qml")));
}

void connectMusterHooks() {
  ValidationHooks& hooks = ValidationHooks::instance();
  hooks.musterSiteName = []() -> std::optional<QString> {
    if (!MusterHelper::isMusterSiteAssigned()) return std::nullopt;
    return MusterHelper::getMusterSiteName();
  };
  hooks.musterCustomDisplay = [](const QString& sql, qint64 userId) {
    return MusterHelper::getMusterCustomDisplay(sql, userId);
  };
  hooks.musterPointId = [] { return MusterHelper::getMusterPointId(); };
  hooks.musterSiteId = [] { return MusterHelper::getMusterSiteId(); };
  // The debug activity generator reads the running muster's hazard zones at each tick.
  SendDebugActivitiesHelper::instance().setMonitoredZones([] { return MusterHelper::getMonitoredZones(); });
  // The profile's muster site, each time a profile is applied; not awaited.
  ReaderProfileHelper::instance().setMusterSiteAction([](const ReaderProfileModel& profile) {
    detach(MusterHelper::instance().handleMusterSiteAction(profile));
  });
}

void installMusterArea() {
  registerMusterScreens();
  connectMusterHooks();
}

}  // namespace ktr
