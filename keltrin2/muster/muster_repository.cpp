#include "keltrin2/muster/muster_repository.h"

#include <QHash>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <exception>

#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/demo_mode/demo_mode_state.h"
#include "keltrin2/demo_mode/demo_mode_utils.h"
#include "keltrin2/muster/muster_helper.h"
#include "keltrin2/ui_kit/ui_services.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"
#include "ktr_server_sync/server/activity_upload.h"
#include "ktr_server_sync/server/server_requests.h"

namespace ktr {

Q_DECLARE_LOGGING_CATEGORY(lcMuster)

namespace {

QString limitClause(int page) {
  const int offset = page >= 1 ? (page - 1) * MusterRepository::kPageSize : 0;
  return s(" LIMIT ") + QString::number(MusterRepository::kPageSize) + s(" OFFSET ") + QString::number(offset);
}

QString idList(const QList<qint64>& ids) {
  QStringList texts;
  texts.reserve(ids.size());
  for (const qint64 id : ids) texts << QString::number(id);
  return texts.join(QLatin1Char(','));
}

const QString& zoneNameColumn() {
  static const QString column =
      s("CASE WHEN zones.name IS NULL OR zones.name = '' THEN 'Unknown' ELSE zones.name END AS zone_name ");
  return column;
}

const QString& needPictureLookupColumn() {
  static const QString column = s(
      "CASE WHEN EXISTS (SELECT 1 FROM pictures WHERE pictures.id = users.id) THEN 1 ELSE 0 END AS "
      "need_picture_lookup, ");
  return column;
}

const QString& pictureColumn() {
  static const QString column = s("pictures.picture AS picture, ");
  return column;
}

// Where a person is for the missing list, after its joins: in a monitored hazard area. `walkByTime`:
// the zones are only looked up for each person walked (the unary plus keeps the planner from
// driving the query from the zone list), for the statements that walk people in their own order.
QString inMonitoredHazardArea(bool walkByTime = false) {
  return s(" zones.id IS NOT NULL AND users_last_zone.zone_id <> -1 AND zones.is_hazard_area <> 0 AND ") +
         s(walkByTime ? "+zones.id IN (" : "zones.id IN (") + idList(MusterHelper::getMonitoredZoneIds()) + s(") ");
}

// The conditions that make a person missing: there, and without a visible muster row.
QString missingConditions(bool walkByTime = false) {
  return inMonitoredHazardArea(walkByTime) +
         // A muster row without a user must not make NOT IN unknown for everyone.
         s(" AND users_last_zone.user_id NOT IN (SELECT user_id FROM muster_activities"
           " WHERE visible <> 0 AND user_id IS NOT NULL) ");
}

const QString& missingJoins() {
  static const QString joins = s(
      " FROM users_last_zone INNER JOIN users ON users.id = users_last_zone.user_id"
      " LEFT JOIN zones ON users_last_zone.zone_id = zones.id"
      " LEFT JOIN readers ON readers.id = users_last_zone.last_seen_reader_id ");
  return joins;
}

bool byLastReaderScan() { return PreferenceHelper::instance().getBool(s("show_and_sort_by_last_reader_scan")); }

// The indexes a page walks in its own order, newest first, so that it stops after its rows
// instead of sorting every person of the monitored zones (or every row of the site). The
// planner, without statistics, prefers the zone index and a full sort; INDEXED BY names the
// walk, and is only written where the index exists, as INDEXED BY fails without it.
const char* const kMissingByZoneTimeIndex = "users_last_zone_current_zone_time";
const char* const kMissingByReaderTimeIndex = "users_last_zone_last_seen_time";
const char* const kMusterRowsBySiteTimeIndex = "muster_activities_site_time";
const char* const kVisibleMusterRowsIndex = "muster_activities_visible_user_id";

QString indexedBy(const char* index) {
  const bool exists = !database_helper::performRawQuery(
                           s("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?"), {s(index)})
                           .isEmpty();
  return exists ? s(" INDEXED BY ") + s(index) + u' ' : QString();
}

const QString& missingPicturesJoin() {
  static const QString join = s(" LEFT JOIN pictures ON users_last_zone.user_id = pictures.id ");
  return join;
}

QString missingOrder() {
  return byLastReaderScan()
             ? s(" ORDER BY users_last_zone.last_seen_timestamp DESC, users.last_name ASC, users.first_name ASC ")
             : s(" ORDER BY users_last_zone.current_zone_timestamp DESC, users.last_name ASC, users.first_name ASC ");
}

// The name condition and its four arguments: the text and its compact form, each as a prefix.
QString nameCondition(const QString& searchText, DbArgs& arguments) {
  QString compact = searchText.toLower();
  compact.remove(QRegularExpression(s("\\s")));
  const QString text = searchText + u'%';
  const QString compactText = compact + u'%';
  arguments << text << text << compactText << compactText;
  if (PreferenceHelper::instance().getBool(s("search_employee_no_instead_of_badge_no"))) {
    return s("(users.last_name || ', ' || users.first_name LIKE ? OR users.employee_no LIKE ? OR users.last_name LIKE ? "
             "OR users.first_name LIKE ?) ");
  }
  return s("(users.last_name || ', ' || users.first_name LIKE ? OR (SELECT badge_no from badges where badges.user_id = "
           "users.id ORDER by badge_no ASC LIMIT 1) LIKE ? OR users.last_name LIKE ? OR users.first_name LIKE ?) ");
}

const QString& scannedUserColumns() {
  static const QString columns = s(
      "m_log.user_id AS user_id, IFNULL(users.last_name, 'Unknown') || ', ' || IFNULL(users.first_name, 'Unknown') AS "
      "username, users.gender AS gender, ");
  return columns;
}

const QString& scannedJoins() {
  static const QString joins = s(
      " FROM muster_activities m_log LEFT JOIN users ON users.id = m_log.user_id"
      " LEFT JOIN companies ON companies.id = users.company_id"
      " LEFT JOIN zones ON zones.id = m_log.zone_end_id ");
  return joins;
}

// Orders `rows` as `keys` lists their `column` values; rows whose value is not among them go.
DbRows inKeyOrder(const DbRows& rows, const QList<qint64>& keys, const QString& column) {
  QHash<qint64, DbRow> byKey;
  for (const DbRow& row : rows) byKey.insert(row.value(column).toLongLong(), row);
  DbRows ordered;
  ordered.reserve(keys.size());
  for (const qint64 key : keys) {
    const auto found = byKey.constFind(key);
    if (found != byKey.constEnd()) ordered << *found;
  }
  return ordered;
}

QList<qint64> firstColumn(const DbRows& rows) {
  QList<qint64> values;
  values.reserve(rows.size());
  for (const DbRow& row : rows) values << row.values().value(0).toLongLong();
  return values;
}

QList<UserInfo> toUsers(const DbRows& rows) {
  QList<UserInfo> users;
  users.reserve(rows.size());
  for (const DbRow& row : rows) {
    UserInfo user;
    user.setUser(row);
    users << user;
  }
  return users;
}

void logFailure(const char* operation, const std::exception& error) {
  qCWarning(lcMuster).noquote() << s(operation) + s(": ") + QString::fromUtf8(error.what());
}

}  // namespace

// --- the missing list -------------------------------------------------------------------------

QString MusterRepository::getMusterMissingFields(const QString& pictureColumnText) {
  const QString custom = PreferenceHelper::instance().getString(s("muster_custom_list_sql"));
  usesCustomListSql_ = !custom.isEmpty();
  QString fields;
  if (usesCustomListSql_) fields = s("(") + custom + s(") AS muster_custom_list_display, ");
  fields += s("users.id AS user_id, users.last_name || ', ' || users.first_name AS username, users.last_name, "
              "users.first_name, users.gender, ");
  fields += pictureColumnText;
  fields += s("(SELECT badge_no from badges WHERE badges.user_id = users.id ORDER by badge_no ASC LIMIT 1) as badge_no, ");
  fields += s("users.host_id AS host_id, zones.id AS zone_id, ") + zoneNameColumn() + s(", ");
  fields += s("users_last_zone.current_zone_timestamp AS timestamp, users_last_zone.last_seen_timestamp AS "
              "last_seen_timestamp, readers.name AS last_seen_reader_name, ");
  fields += s("users.employee_no, 0 AS status ");
  return fields;
}

MusterRepository::Sql MusterRepository::getMusterMissingSql(const QString& searchText, int page, bool withPictures) {
  const QString partition = database_helper::getPartitionFilter(s("users"));
  Sql sql;
  if (searchText.isEmpty()) {
    sql.text = s("SELECT ") + getMusterMissingFields(withPictures ? pictureColumn() : needPictureLookupColumn()) +
               missingJoins() + (withPictures ? missingPicturesJoin() : QString()) + s(" WHERE ") +
               missingConditions() + partition + missingOrder() + limitClause(page);
    return sql;
  }
  const QString fields = getMusterMissingFields(needPictureLookupColumn());
  if (PreferenceHelper::instance().getBool(s("muster_enable_missing_search"))) {
    const QString condition = nameCondition(searchText, sql.arguments);
    sql.text = s("SELECT ") + fields + missingJoins() + s(" WHERE ") + condition + s(" AND ") + missingConditions() +
               partition + missingOrder() + limitClause(page);
  } else {
    const QString condition = nameCondition(searchText, sql.arguments);
    sql.text = s("SELECT ") + fields +
               s(" FROM users LEFT JOIN users_last_zone ON users.id = users_last_zone.user_id"
                 " LEFT JOIN readers ON readers.id = users_last_zone.last_seen_reader_id"
                 " LEFT JOIN zones ON users_last_zone.zone_id = zones.id WHERE ") +
               condition + partition + missingOrder() + limitClause(page);
  }
  return sql;
}

DbRows MusterRepository::runMissing(const Sql& sql) {
  // The custom SQL comes from the server: one statement that only reads, on the read-only handle.
  if (usesCustomListSql_) return database_helper::configuredSqlServer().queryOnly(sql.text, sql.arguments);
  return database_helper::performRawQuery(sql.text, sql.arguments);
}

QString MusterRepository::getMusterMissingKeysSql(int page) {
  QString joins = missingJoins();
  joins.insert(joins.indexOf(s(" INNER JOIN")),
               indexedBy(byLastReaderScan() ? kMissingByReaderTimeIndex : kMissingByZoneTimeIndex));
  return s("SELECT users_last_zone.id AS row_key") + joins + s(" WHERE ") + missingConditions(true) +
         database_helper::getPartitionFilter(s("users")) + missingOrder() + limitClause(page);
}

DbRows MusterRepository::missingPageKeysFirst(int page) {
  // The page's rows chosen and ordered on their keys alone...
  const QList<qint64> rowKeys = firstColumn(database_helper::performRawQuery(getMusterMissingKeysSql(page)));
  if (rowKeys.isEmpty()) return {};
  // ...then those rows with every column and their pictures.
  Sql rows;
  rows.text = s("SELECT users_last_zone.id AS row_key, ") + getMusterMissingFields(pictureColumn()) + missingJoins() +
              missingPicturesJoin() + s(" WHERE users_last_zone.id IN (") + idList(rowKeys) + s(")");
  return inKeyOrder(runMissing(rows), rowKeys, s("row_key"));
}

DbRows MusterRepository::getMusterMissingUsers(int page, const QString& searchText) {
  // Only a statement that carried the custom SQL may blame it. The flag is set as this read builds
  // its columns; one left from an earlier read would erase a good custom SQL when the plain key
  // query, which runs before any column is built, fails.
  usesCustomListSql_ = false;
  const auto read = [&] {
    if (searchText.isEmpty()) return missingPageKeysFirst(page);
    return runMissing(getMusterMissingSql(searchText, page));
  };
  try {
    return read();
  } catch (const DatabaseException& error) {
    if (!usesCustomListSql_) {
      logFailure("getMusterMissingUsers", error);
      return {};
    }
    logFailure("getMusterMissingUsers (custom list SQL)", error);
  }
  UiServices::current().showToast(s("BAD SUBSELECT SQL QUERY"));
  detach([]() -> QCoro::Task<void> {
    co_await PreferenceHelper::instance().setString(s("muster_custom_list_sql"), QString());
  }());
  return read();
}

// --- the scanned list -------------------------------------------------------------------------

QString MusterRepository::getZoneFilterForMusterScannedUsers() {
  const qint64 site = MusterHelper::getMusterSiteId();
  if (site != -1) return s(" AND m_log.muster_site_id = ") + QString::number(site) + u' ';
  const QList<qint64> zones = MusterHelper::getMonitoredZoneIds();
  if (!zones.isEmpty()) return s(" AND m_log.zone_end_id IN (") + idList(zones) + s(") ");
  return {};
}

namespace {

QString scannedWhere(const QString& searchText, DbArgs& arguments) {
  QString where = s(" WHERE ");
  if (!searchText.isEmpty()) {
    QString compact = searchText.toLower();
    compact.remove(QRegularExpression(s("\\s")));
    where += s("(username LIKE ? OR m_log.badge_no LIKE ? OR users.first_name LIKE ? OR users.last_name LIKE ?) AND ");
    const QString text = searchText + u'%';
  const QString compactText = compact + u'%';
  arguments << text << text << compactText << compactText;
  }
  // Known users count while their row is visible; unknown badges whatever their flag.
  where += s("(m_log.visible <> 0 AND m_log.user_id > 0 OR m_log.user_id = -1) ");
  where += MusterRepository::getZoneFilterForMusterScannedUsers();
  where += database_helper::getPartitionFilter(s("users"));
  return where;
}

const QString& scannedGroupOrder() {
  // The newest row of each group gives the group its time (and, as SQLite takes the other
  // columns of a MAX group from that row, its zone).
  static const QString order = s(" GROUP BY m_log.user_id, m_log.badge_no ORDER BY timestamp DESC ");
  return order;
}

QString scannedColumns(const QString& pictureColumnText) {
  return scannedUserColumns() + pictureColumnText +
         s("IFNULL(users.first_name, 'Unknown') AS first_name, IFNULL(users.last_name, 'User') AS last_name, "
           "1 AS status, m_log.badge_no AS badge_no, users.employee_no AS employee_no, ");
}

}  // namespace

MusterRepository::Sql MusterRepository::getMusterScannedSql(const QString& searchText, int page, bool withPictures) {
  Sql sql;
  const QString where = scannedWhere(searchText, sql.arguments);
  const bool pictures = withPictures && searchText.isEmpty();
  sql.text = s("SELECT ") + scannedColumns(pictures ? pictureColumn() : needPictureLookupColumn()) +
             s("MAX(m_log.timestamp) AS timestamp, ") + zoneNameColumn() + scannedJoins() +
             (pictures ? s(" LEFT JOIN pictures ON m_log.user_id = pictures.id ") : QString()) + where +
             scannedGroupOrder() + limitClause(page);
  return sql;
}

DbRows MusterRepository::getMusterScannedUsers(int page, const QString& searchText) {
  if (!searchText.isEmpty()) {
    const Sql sql = getMusterScannedSql(searchText, page);
    return database_helper::performRawQuery(sql.text, sql.arguments);
  }
  // The groups of the page on their keys alone: the newest row of each...
  DbArgs arguments;
  const QString keys = s("SELECT m_log.id AS row_key, MAX(m_log.timestamp) AS timestamp FROM muster_activities m_log "
                         "LEFT JOIN users ON users.id = m_log.user_id") +
                       scannedWhere(QString(), arguments) + scannedGroupOrder() + limitClause(page);
  const QList<qint64> rowKeys = firstColumn(database_helper::performRawQuery(keys, arguments));
  if (rowKeys.isEmpty()) return {};
  // ...then those rows with every column and their pictures.
  const QString rows = s("SELECT m_log.id AS row_key, ") + scannedColumns(pictureColumn()) +
                       s("m_log.timestamp AS timestamp, ") + zoneNameColumn() + scannedJoins() +
                       s(" LEFT JOIN pictures ON m_log.user_id = pictures.id WHERE m_log.id IN (") + idList(rowKeys) +
                       s(")");
  return inKeyOrder(database_helper::performRawQuery(rows), rowKeys, s("row_key"));
}

// --- counts -----------------------------------------------------------------------------------

qint64 MusterRepository::updateMissingCount() {
  // Everyone in the monitored hazard areas, less those of them with a visible muster row. The
  // second count starts from the few mustered people, where testing every person of the zones
  // against the muster rows would cost as much as the first.
  const QString partition = database_helper::getPartitionFilter(s("users"));
  const QString joins = s(" INNER JOIN users ON users.id = users_last_zone.user_id"
                          " LEFT JOIN zones ON users_last_zone.zone_id = zones.id WHERE ");
  return database_helper::getCountByQuery(
      s("SELECT (SELECT COUNT(users_last_zone.user_id) FROM users_last_zone") + joins + inMonitoredHazardArea() +
      partition + s(") - (SELECT COUNT(users_last_zone.user_id) FROM (SELECT DISTINCT user_id FROM muster_activities") +
      indexedBy(kVisibleMusterRowsIndex) +
      s(" WHERE visible <> 0 AND user_id IS NOT NULL) AS mustered CROSS JOIN users_last_zone ON "
        "users_last_zone.user_id = mustered.user_id") +
      joins + inMonitoredHazardArea(true) + partition + s(") AS count"));
}

qint64 MusterRepository::updateScannedCount() {
  const QString scope = getZoneFilterForMusterScannedUsers();
  const qint64 people = database_helper::getCountByQuery(
      s("SELECT COUNT(DISTINCT m_log.user_id) as count FROM muster_activities m_log LEFT JOIN users ON users.id = "
        "m_log.user_id WHERE m_log.visible = 1 AND m_log.user_id > 0") +
      scope + database_helper::getPartitionFilter(s("users")));
  const qint64 badges = database_helper::getCountByQuery(
      s("SELECT COUNT(DISTINCT m_log.badge_no) as count FROM muster_activities m_log LEFT JOIN users ON users.id = "
        "m_log.user_id WHERE m_log.visible = 1 AND m_log.user_id = -1") +
      scope);
  return people + badges;
}

// --- sites and zones --------------------------------------------------------------------------

QList<MusterSites> MusterRepository::getAllMusterSites() {
  QList<MusterSites> sites;
  try {
    QString sql = s("SELECT id, name FROM muster_sites");
    const QString partition = database_helper::getPartitionFilter(s("muster_sites"), false);
    if (!partition.isEmpty()) sql += s(" WHERE ") + partition;
    for (const DbRow& row : database_helper::performRawQuery(sql)) {
      sites << MusterSites{row.value(s("id")).toLongLong(), row.value(s("name")).toString()};
    }
  } catch (const std::exception& error) {
    logFailure("getAllMusterSites", error);
  }
  sites << MusterSites{-1, s("No Muster Site")};
  return sites;
}

QString MusterRepository::listedName(const MusterSites& site) {
  return site.id == MusterHelper::getDefaultMusterSiteId() ? site.name + s(" (Default)") : site.name;
}

namespace {

QList<KTRZone> siteZones(const char* linkTable, const QString& condition) {
  const qint64 site = MusterHelper::getMusterSiteId();
  QString sql = s("SELECT zones.id, zones.name as name FROM zones ");
  DbArgs arguments;
  if (site != -1) {
    const QString link = s(linkTable);
    sql += s("LEFT JOIN ") + link + s(" ON zones.id = ") + link + s(".zone_id ") + condition + s(" AND ") + link +
           s(".muster_site_id = ? ");
    arguments << site;
  } else {
    sql += condition;
  }
  sql += database_helper::getPartitionFilter(s("zones"));
  sql += s(" ORDER BY CASE WHEN zones.id = -1 THEN 0 ELSE 1 END ASC, LOWER(name)");
  QList<KTRZone> zones;
  for (const DbRow& row : database_helper::performRawQuery(sql, arguments)) zones << KTRZone::fromMap(row);
  return zones;
}

}  // namespace

QList<KTRZone> MusterRepository::getMonitoredZonesFiltered() {
  return siteZones("muster_sites_monitored_zones", s("WHERE (is_muster_point = 1 OR is_hazard_area = 1)"));
}

QList<KTRZone> MusterRepository::getMusterPointZones() {
  return siteZones("muster_sites_muster_to_zones", s("WHERE is_muster_point = 1 AND zones.id <> -1 "));
}

QString MusterRepository::getMonitoredZones() { return MusterHelper::getMonitoredZones(); }
void MusterRepository::saveMonitoredZones(const QString& ids) { MusterHelper::saveMonitoredZones(ids); }
qint64 MusterRepository::getMusterSiteId() { return MusterHelper::getMusterSiteId(); }
bool MusterRepository::isMusterSiteAssigned() { return MusterHelper::isMusterSiteAssigned(); }

// --- patches ----------------------------------------------------------------------------------

QString MusterRepository::getNewestRecordKeySql() {
  QString scope;
  QString index;
  const qint64 site = MusterHelper::getMusterSiteId();
  const QList<qint64> zones = MusterHelper::getMonitoredZoneIds();
  if (site != -1) {
    scope = s(" AND m_log.muster_site_id = ") + QString::number(site);
    index = indexedBy(kMusterRowsBySiteTimeIndex);
  } else if (!zones.isEmpty()) {
    scope = s(" AND m_log.zone_end_id IN (") + idList(zones) + s(")");
  }
  return s("SELECT m_log.id FROM muster_activities m_log") + index +
         s(" LEFT JOIN users ON users.id = m_log.user_id WHERE m_log.visible <> 0") + scope +
         database_helper::getPartitionFilter(s("users")) +
         s(" ORDER BY m_log.timestamp DESC, users.last_name ASC, users.first_name ASC LIMIT 1");
}

UserInfo MusterRepository::getUserFromId() {
  try {
    // The newest visible row in scope, on its keys alone...
    const QList<qint64> key = firstColumn(database_helper::performRawQuery(getNewestRecordKeySql()));
    if (key.isEmpty()) return {};
    // ...then that row with its picture.
    const DbRows rows = database_helper::performRawQuery(
        s("SELECT ") + scannedUserColumns() +
            s("pictures.picture AS picture, IFNULL(users.first_name, 'Unknown') AS first_name, "
              "IFNULL(users.last_name, 'User') AS last_name, CASE WHEN users.last_name IS NULL THEN 1 ELSE 2 END AS "
              "status, m_log.badge_no AS badge_no, users.employee_no AS employee_no, m_log.timestamp AS timestamp, "
              "zones.id AS zone_id, ") +
            zoneNameColumn() + scannedJoins() + s(" LEFT JOIN pictures ON m_log.user_id = pictures.id WHERE m_log.id = ?"),
        {key.first()});
    if (rows.isEmpty()) return {};
    UserInfo user;
    user.setUser(rows.first());
    return user;
  } catch (const std::exception& error) {
    logFailure("getUserFromId", error);
    return {};
  }
}

QString MusterRepository::getMusterActivityIds(const QList<qint64>& ids) { return idList(ids); }

QList<UserInfo> MusterRepository::getMusteredUsersToAdd(const QList<qint64>& changedIds,
                                                        const QList<qint64>& deletedIds) {
  // A deleted activity is left out by its own id.
  const QSet<qint64> deleted(deletedIds.begin(), deletedIds.end());
  QList<qint64> ids;
  for (const qint64 id : changedIds) {
    if (!deleted.contains(id)) ids << id;
  }
  if (ids.isEmpty()) return {};
  try {
    return toUsers(database_helper::performRawQuery(
        s("SELECT m_log.user_id AS user_id, IFNULL(users.last_name, 'Unknown') || ', ' || IFNULL(users.first_name, "
          "'Unknown') AS username, IFNULL(users.last_name, 'User') AS last_name, IFNULL(users.first_name, 'Unknown') "
          "AS first_name, users.gender AS gender, 1 AS status, m_log.badge_no AS badge_no, users.employee_no AS "
          "employee_no, pictures.picture AS picture, m_log.timestamp AS timestamp, ") +
        zoneNameColumn() +
        s(" FROM muster_activities m_log LEFT JOIN users ON users.id = m_log.user_id LEFT JOIN zones ON zones.id = "
          "m_log.zone_end_id LEFT JOIN pictures ON users.id = pictures.id WHERE m_log.user_id > 0 ") +
        getZoneFilterForMusterScannedUsers() + database_helper::getPartitionFilter(s("users")) +
        s(" AND m_log.id IN(") + getMusterActivityIds(ids) + s(")")));
  } catch (const std::exception& error) {
    logFailure("getMusteredUsersToAdd", error);
    return {};
  }
}

QList<qint64> MusterRepository::getMusteredUsersToRemove(const QList<qint64>& activityIds) {
  QList<qint64> users;
  if (activityIds.isEmpty()) return users;
  try {
    users = firstColumn(database_helper::performRawQuery(
        s("SELECT COALESCE(users.id, -1) AS user_id FROM muster_activities LEFT JOIN users ON users.id = "
          "muster_activities.user_id WHERE muster_activities.id IN (") +
        idList(activityIds) + s(")")));
  } catch (const std::exception& error) {
    logFailure("getMusteredUsersToRemove", error);
  }
  return users;
}

QList<qint64> MusterRepository::checkUsersMustered(const QList<UserInfo>& users) {
  if (users.isEmpty()) return {};
  try {
    QStringList marks;
    DbArgs arguments;
    for (const UserInfo& user : users) {
      marks << s("?");
      arguments << user.id;
    }
    return firstColumn(database_helper::performRawQuery(
        s("SELECT user_id from muster_activities where user_id IN (") + marks.join(QLatin1Char(',')) + s(")"),
        arguments));
  } catch (const std::exception& error) {
    logFailure("checkUsersMustered", error);
    return {};
  }
}

QList<qint64> MusterRepository::getHazardZonesOnly(const QList<KTRZone>& zones) {
  if (zones.isEmpty()) return {};
  QList<qint64> zoneIds;
  for (const KTRZone& zone : zones) zoneIds << zone.id;
  try {
    QList<qint64> hazards;
    for (const DbRow& row : database_helper::performRawQuery(
             s("Select id, is_hazard_area from zones where ID IN (") + idList(zoneIds) + s(") AND is_hazard_area"))) {
      if (row.value(s("is_hazard_area")).toLongLong() > 0) hazards << row.value(s("id")).toLongLong();
    }
    return hazards;
  } catch (const std::exception& error) {
    logFailure("getHazardZonesOnly", error);
    return {};
  }
}

QList<UserInfo> MusterRepository::getUsersLastZones(const QList<qint64>& userIds) {
  if (userIds.isEmpty()) return {};
  try {
    Sql sql;
    sql.text = s("SELECT ") + getMusterMissingFields(pictureColumn()) + missingJoins() + missingPicturesJoin() +
               s(" WHERE users.id IN (") + idList(userIds) + s(")");
    return toUsers(runMissing(sql));
  } catch (const std::exception& error) {
    logFailure("getUsersLastZones", error);
    return {};
  }
}

// --- indexes ---------------------------------------------------------------------------------

void MusterRepository::ensureIndexes() {
  try {
    // A no-op where they exist: run at every set-up, so any database in use has them.
    DatabaseInterface& database = database_helper::server();
    // The scanned list and its counts read the site's rows from this index alone.
    database.execute(s("CREATE INDEX IF NOT EXISTS muster_activities_site_scope ON "
                       "muster_activities(muster_site_id, visible, user_id, badge_no, timestamp)"));
    database.execute(s("CREATE INDEX IF NOT EXISTS muster_activities_zone_end_id ON muster_activities(zone_end_id)"));
    // The missing count reads the people of the monitored zones from this index alone.
    database.execute(s("CREATE INDEX IF NOT EXISTS users_last_zone_zone_user ON users_last_zone(zone_id, user_id)"));
    // The walks of the pages, newest first; zone and person in the index keep the rows that fail
    // the missing conditions from being read at all.
    database.execute(s("CREATE INDEX IF NOT EXISTS ") + s(kMissingByZoneTimeIndex) +
                     s(" ON users_last_zone(current_zone_timestamp, zone_id, user_id)"));
    database.execute(s("CREATE INDEX IF NOT EXISTS ") + s(kMissingByReaderTimeIndex) +
                     s(" ON users_last_zone(last_seen_timestamp, zone_id, user_id)"));
    database.execute(s("CREATE INDEX IF NOT EXISTS ") + s(kMusterRowsBySiteTimeIndex) +
                     s(" ON muster_activities(muster_site_id, timestamp)"));
  } catch (const std::exception& error) {
    logFailure("ensureIndexes", error);
  }
}

// --- the end of a muster ----------------------------------------------------------------------

QCoro::Task<bool> MusterRepository::finishMuster() {
  try {
    const qint64 site = MusterHelper::getMusterSiteId();
    FinishMusterActivityServerRequest request(site);
    if (DemoModeState::current().isEnabled()) {
      database_helper::server().transaction([site](TransactionInterface& transaction) {
        if (site != -1) {
          transaction.rawUpdate(s("UPDATE muster_activities SET visible = 0, deleted_at = datetime('now') WHERE "
                                  "muster_site_id = ? AND visible <> 0"),
                                {site});
        } else {
          transaction.rawUpdate(
              s("UPDATE muster_activities SET visible = 0, deleted_at = datetime('now') WHERE visible <> 0"), {});
        }
      });
      demo_mode_utils::demoInsertRecord(request);
    } else {
      co_await ServerEnqueueRequests::instance().enqueueServerRequest(std::move(request));
    }
    co_return true;
  } catch (const std::exception& error) {
    qCWarning(lcMuster).noquote() << s("Error finishing muster: ") + QString::fromUtf8(error.what());
    co_return false;
  }
}

}  // namespace ktr
