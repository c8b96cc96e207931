/*
 * Keeps a reader's muster settings as separate keys of PreferenceHelper, written through small
 * detached helpers so that plain functions can store without awaiting. A new profile enters
 * through handleMusterSiteAction, which compares it with the stored default site, rewrites that
 * site and then publishes the site list. The getters work out the site in effect from two id and
 * name pairs, looking at the local pair before the profile's. The remaining functions turn profile
 * texts into a user's custom line and its alignment.
 */
#include "keltrin2/muster/muster_helper.h"

#include <QLoggingCategory>

#include <exception>

#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/muster/muster_repository.h"
#include "keltrin2/streams/app_streams.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"

namespace ktr {

Q_LOGGING_CATEGORY(lcMuster, "keltrin.app.muster")

namespace {

namespace keys {
// These texts are the stored keys: after renaming one, a value saved under the old key reads as
// missing.
const char* const siteId = "muster_site_id";
const char* const siteName = "muster_site_zone_name";
const char* const siteZones = "muster_site_zones";
const char* const localSiteId = "local_muster_site_id";
const char* const localSiteName = "local_muster_site_name";
const char* const monitoredZones = "monitored_zone_ids";
const char* const musterPoint = "muster_to_zone_id";
const char* const fromSiteZones = "muster_from_site_zone_ids";
const char* const fromZones = "muster_from_zone_ids";
}  // namespace keys

// The store applies a write to its memory at once; the file catches up on its own.
QCoro::Task<void> dropMusterAnswer(QCoro::Task<bool> call) { co_await std::move(call); }
// Callers go on without the write's bool answer, so no setter here reports whether the store took
// the value.
void detachValue(QCoro::Task<bool> call) { detach(dropMusterAnswer(std::move(call))); }
void setInt(const char* key, qint64 value) { detachValue(PreferenceHelper::instance().setInt(s(key), value)); }
void setString(const char* key, const QString& value) {
  detachValue(PreferenceHelper::instance().setString(s(key), value));
}
void removeKey(const char* key) { detachValue(PreferenceHelper::instance().remove(s(key))); }

}  // namespace

MusterHelper& MusterHelper::instance() {
  static MusterHelper helper;
  return helper;
}

QCoro::Task<void> MusterHelper::handleMusterSiteAction(ReaderProfileModel profile) {
  const qint64 siteId = profile.musterSiteID();
  QString name = profile.musteringSiteZoneName();
  const QString zones = profile.musteringSiteZones();
  // A failed or empty look-up leaves the name empty, and the site is still applied by its id.
  if (siteId > 0 && name.isEmpty()) {
    try {
      const DbRows rows = database_helper::getMusterSiteNameFromID(siteId);
      if (!rows.isEmpty()) name = rows.first().value(s("name")).toString();
    } catch (const std::exception& error) {
      qCWarning(lcMuster).noquote() << s("Exception on handleMusterSiteAction -  ") + QString::fromUtf8(error.what());
    }
  }
  PreferenceHelper& store = PreferenceHelper::instance();
  // The comparison uses the looked-up name. With the profile's empty name, a nameless site would
  // seem changed on each call and clear the monitored zones each time. A profile with site id 0
  // differs from a missing key, which reads -1, so 0 is stored once and the next call stops here.
  if (zones == store.getString(s(keys::siteZones)) && name == store.getString(s(keys::siteName)) &&
      siteId == store.getInt(s(keys::siteId))) {
    co_return;
  }
  setString(keys::siteZones, zones);
  setString(keys::siteName, name);
  setInt(keys::siteId, siteId);
  // The name must be emptied along with the id: -1 with a name left over would read as the
  // operator's choice of "no site" and hide the profile's site.
  if (siteId == getLocalMusterSiteId()) {
    setInt(keys::localSiteId, -1);
    setString(keys::localSiteName, QString());
  }
  clearMusterZoneIds();
  MusterRepository repository;
  // Announced after the writes, because listeners such as MusterPageState read the site back from
  // the store while handling the event.
  MusterSiteChangeStream::instance().setStatus(repository.getAllMusterSites());
}

// With a local id of 7 the answer is 7. With a local id of -1 and an empty local name, a profile
// site of 4 gives 4.
qint64 MusterHelper::getMusterSiteId() {
  const qint64 local = getLocalMusterSiteId();
  if (local != -1) return local;
  // The operator chose "no site" here: none, whatever the profile says.
  if (!getLocalMusterSiteName().isEmpty()) return -1;
  return getDefaultMusterSiteId();
}

// After a local choice of "no site" this still gives the profile's site name, so callers check
// isMusterSiteAssigned first, as MusterPageState::setMusterSite does.
QString MusterHelper::getMusterSiteName() {
  return getLocalMusterSiteId() != -1 ? getLocalMusterSiteName() : getDefaultMusterSiteName();
}

qint64 MusterHelper::getDefaultMusterSiteId() {
  const qint64 id = PreferenceHelper::instance().getInt(s(keys::siteId));
  return id == 0 ? -1 : id;
}

QString MusterHelper::getDefaultMusterSiteName() { return PreferenceHelper::instance().getString(s(keys::siteName)); }
qint64 MusterHelper::getLocalMusterSiteId() { return PreferenceHelper::instance().getInt(s(keys::localSiteId)); }
QString MusterHelper::getLocalMusterSiteName() {
  return PreferenceHelper::instance().getString(s(keys::localSiteName));
}

// An id of -1 with a name stores the choice of "no site"; -1 with an empty name withdraws the
// local choice.
void MusterHelper::saveLocalMusterSite(qint64 siteId, const QString& name) {
  setInt(keys::localSiteId, siteId);
  setString(keys::localSiteName, name);
}

void MusterHelper::saveMusterPointId(qint64 zoneId) { setInt(keys::musterPoint, zoneId); }
qint64 MusterHelper::getMusterPointId() { return PreferenceHelper::instance().getInt(s(keys::musterPoint)); }

QString MusterHelper::getMonitoredZones() {
  // Only the ends are trimmed: ",3,,5," becomes "3,,5", and getMonitoredZoneIds skips the empty
  // piece inside.
  QString ids = PreferenceHelper::instance().getString(s(keys::monitoredZones));
  while (ids.startsWith(QLatin1Char(','))) ids.remove(0, 1);
  while (ids.endsWith(QLatin1Char(','))) ids.chop(1);
  return ids;
}

QList<qint64> MusterHelper::getMonitoredZoneIds() {
  QList<qint64> ids;
  for (const QString& piece : getMonitoredZones().split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    bool ok = false;
    const qint64 id = piece.trimmed().toLongLong(&ok);
    if (ok) ids << id;
  }
  return ids;
}

void MusterHelper::saveMonitoredZones(const QString& ids) { setString(keys::monitoredZones, ids); }
void MusterHelper::clearMonitoredZones() { saveMonitoredZones(QString()); }

void MusterHelper::clearMusterZoneIds() {
  removeKey(keys::fromSiteZones);
  removeKey(keys::fromZones);
  clearMonitoredZones();
}

// A match writes the name alone; the id key is touched only when no site in the list has the id.
void MusterHelper::updateMusterSitePreference(const QList<MusterSites>& sites, qint64 siteId, const QString& idKey,
                                              const QString& nameKey) {
  for (const MusterSites& site : sites) {
    if (site.id != siteId) continue;
    detachValue(PreferenceHelper::instance().setString(nameKey, site.name));
    return;
  }
  // The site was removed on the server.
  detachValue(PreferenceHelper::instance().setInt(idKey, -1));
  detachValue(PreferenceHelper::instance().setString(nameKey, QString()));
}

QString MusterHelper::getMusterCustomDisplay(const QString& sql, qint64 userId) {
  if (sql.isEmpty() || userId < 0) return {};
  // The profile's query is a select from users without a condition of its own; the id is bound.
  const QString statement = s(" SELECT (") + sql + s(" WHERE users.id=? LIMIT 1) as custom_display ");
  // The profile's text becomes a scalar subquery: "select name from users" runs as SELECT (select
  // name from users WHERE users.id=? LIMIT 1) as custom_display.
  return database_helper::getCustomSQLData(statement, {userId}, s("Exception on getMusterCustomDisplay -  "));
}

MusterTextAlignment MusterHelper::getCustomMusterListAlignment(const QString& text) {
  if (text.isEmpty()) return MusterTextAlignment::center;
  // The words are searched for inside the text, ignoring case, so their order decides when several
  // occur: "centerEnd" gives end, while "centerRight" gives center because center is tested before
  // right.
  const QString lower = text.toLower();
  if (lower.contains(s("end"))) return MusterTextAlignment::end;
  if (lower.contains(s("start"))) return MusterTextAlignment::start;
  if (lower.contains(s("center"))) return MusterTextAlignment::center;
  if (lower.contains(s("right"))) return MusterTextAlignment::right;
  if (lower.contains(s("left"))) return MusterTextAlignment::left;
  return MusterTextAlignment::center;
}

Qt::Alignment MusterHelper::customMusterListTextAlignment(const QString& text) {
  switch (getCustomMusterListAlignment(text)) {
    case MusterTextAlignment::left:
    case MusterTextAlignment::start:
      return Qt::AlignLeft;
    case MusterTextAlignment::right:
    case MusterTextAlignment::end:
      return Qt::AlignRight;
    case MusterTextAlignment::center:
      break;
  }
  return Qt::AlignHCenter;
}

}  // namespace ktr
