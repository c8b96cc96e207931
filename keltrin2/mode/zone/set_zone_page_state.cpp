/*
 * Loads the zones and the current verification zone, hands them to the list as rows and carries
 * out a choice; reload() runs at the start and after each update of the "zones" table, and
 * choose() stores, announces and closes.
 */
#include "keltrin2/mode/zone/set_zone_page_state.h"

#include <algorithm>

#include "keltrin2/database/current_location.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/model/app_model.h"
#include "keltrin2/navigation/navigator.h"
#include "keltrin2/streams/app_streams.h"

namespace ktr {

SetZonePageState::SetZonePageState(QObject* parent) : PageState(Mode::settings, parent) {}

void SetZonePageState::start() {
  if (isMounted()) return;
  reload();
  TablesUpdatedStream::instance().tablesUpdatedStream().listen(this, [this](const QList<UpdateDBResult>& results) {
    if (TablesUpdatedStream::includes(results, QLatin1String("zones"))) reload();
  });
  initState();
}

void SetZonePageState::reload() {
  // Both give their neutral value (no zones, no zone) on a failure, which they report.
  zones_ = database_helper::getZones();
  selected_ = getCurrentVerificationZone();
  loaded_ = true;
  Q_EMIT zonesChanged();
}

QVariantList SetZonePageState::zoneRows() const {
  QVariantList rows;
  for (qsizetype index = 0; index < zones_.size(); ++index) {
    const KTRZone& zone = zones_.at(index);
    // selected_ is a separate copy, so the row is matched by id; without a selected zone no row is
    // marked.
    rows << QVariantMap{{QStringLiteral("index"), index},
                        {QStringLiteral("id"), zone.id},
                        {QStringLiteral("name"), zone.name},
                        {QStringLiteral("selected"), selected_ && zone.id == selected_->id}};
  }
  return rows;
}

void SetZonePageState::choose(qint64 zoneId) {
  const bool listed =
      std::any_of(zones_.cbegin(), zones_.cend(), [zoneId](const KTRZone& zone) { return zone.id == zoneId; });
  if (!listed) return;
  setCurrentVerificationZoneId(zoneId);
  // Announced after it is stored, so a listener that reads the zone back finds the new one.
  ZoneChangeStream::instance().setCurrentZone(zoneId);
  // A listener may have closed the list already; popping then would take away another screen.
  if (!isMounted()) return;
  if (inDrawer_) {
    DrawerUpdateStream::instance().setDrawerMode(DrawerMode::main);
  } else {
    Navigator::instance().pop();
  }
  Q_EMIT closeRequested();
}

}  // namespace ktr
