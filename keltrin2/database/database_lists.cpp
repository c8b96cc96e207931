// The lists of the screens, the activity log and queue, and the debug badges.

#include "keltrin2/database/database_helper.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>
#include <QUrl>

#include "keltrin2/database/app_database_log.h"
#include "keltrin2/database/enrolment_names.h"
#include "keltrin2/model/row_values.h"
#include "keltrin2/streams/app_streams.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"
#include "ktr_server_sync/reader_profile/reader_profile_model.h"
#include "ktr_server_sync/server/server_utils.h"

namespace ktr::database_helper {
namespace {

constexpr int kListPageSize = 30;

int pageOffset(int page) { return page >= 1 ? (page - 1) * kListPageSize : 0; }

// A piece of an id list typed by a person or a server: an integer when it reads as one, else
// the trimmed text (which then matches nothing).
DbValue idArgument(const QString& piece) {
  const QString trimmed = piece.trimmed();
  bool ok = false;
  const qint64 id = trimmed.toLongLong(&ok);
  return ok ? DbValue(id) : DbValue(trimmed);
}

QString placeholders(qsizetype count) {
  QStringList marks;
  for (qsizetype i = 0; i < count; ++i) marks << s("?");
  return marks.join(QLatin1Char(','));
}

// The door ids of the preference `doors_selected`; none for an empty selection or "-1".
DbArgs selectedDoorIds() {
  const QString selection = PreferenceHelper::instance().getString(s("doors_selected"));
  DbArgs ids;
  if (selection.isEmpty() || selection == QLatin1String("-1")) return ids;
  for (const QString& piece : selection.split(QLatin1Char(';'))) {
    if (!piece.trimmed().isEmpty()) ids.append(idArgument(piece));
  }
  return ids;
}

// The WHERE clause of the door lists: the selection and the partition, or nothing.
QString doorCondition(const DbArgs& ids) {
  if (!ids.isEmpty()) {
    return s(" WHERE doors.id IN (") + placeholders(ids.size()) + s(") ") + getPartitionFilter(s("doors"));
  }
  const QString partition = getPartitionFilter(s("doors"), false);
  return partition.isEmpty() ? QString() : s(" WHERE ") + partition;
}

// The employee number stands in for the badge number in searches.
bool searchesEmployeeNumbers() {
  return PreferenceHelper::instance().getBool(s("search_employee_no_instead_of_badge_no")) ||
         ReaderProfileModel::safeGetBool(s("enable_name_based_lookup"));
}

// Each row as a picker item; one empty item when there is no row. A failure keeps the items
// read so far.
QList<BaseModel> pickerItems(const QString& sql) {
  QList<BaseModel> items;
  try {
    const DbRows rows = performRawQuery(sql);
    for (const DbRow& row : rows) items.append(BaseModel::fromMap(row));
    if (rows.isEmpty()) items.append(BaseModel());
  } catch (const std::exception& error) {
    logFailure(s("Error executing SQL: "), error);
  }
  return items;
}

}  // namespace

QList<KTRDoor> getDoors() {
  return orNeutral(s("Exception on getDoors -  "), QList<KTRDoor>(), [&]() -> QList<KTRDoor> {
    const DbArgs ids = selectedDoorIds();
    QList<KTRDoor> doors;
    for (const DbRow& row :
         performRawQuery(s("SELECT id, name FROM doors") + doorCondition(ids) + s(" ORDER BY LOWER(name)"), ids)) {
      doors.append(KTRDoor::fromMap(row));
    }
    return doors;
  });
}

QList<KTRDoor> getDoorsWithZoneInfo() {
  QList<KTRDoor> doors;
  try {
    const DbArgs ids = selectedDoorIds();
    const DbRows rows = performRawQuery(
        s("SELECT doors.id as id, doors.name, z1.id as z1id, z1.name as z1name, z2.id as z2id, z2.name as z2name "
          "FROM doors LEFT JOIN zones z1 ON z1.id = doors.zone_1_id LEFT JOIN zones z2 ON z2.id = doors.zone_2_id") +
            doorCondition(ids) + s(" ORDER BY LOWER(doors.name)"),
        ids);
    for (const DbRow& row : rows) doors.append(KTRDoor::fromMap(row));
  } catch (const std::exception& error) {
    logFailure(s("Exception on getDoorsWithZoneInfo - "), error);
  }
  return doors;
}

QList<KTRZone> getZones() {
  return orNeutral(s("Error getting zones: "), QList<KTRZone>(), [&]() -> QList<KTRZone> {
    const QString partition = getPartitionFilter(s("zones"), false);
    QList<KTRZone> zones;
    for (const DbRow& row :
         performRawQuery(s("SELECT id, updated_at, deleted_at, name, zone_outside, is_muster_point, is_hazard_area, "
                           "parent_zone_id FROM zones") +
                         (partition.isEmpty() ? QString() : s(" WHERE ") + partition) + s(" ORDER BY LOWER(name)"))) {
      zones.append(KTRZone::fromMap(row));
    }
    return zones;
  });
}

QList<BaseModel> getAccessGroups() { return pickerItems(s("SELECT * from groups")); }

QList<BaseModel> getRoles() { return pickerItems(s("SELECT * from roles where is_admin <> 1")); }

QList<BaseModel> getCompanies() { return pickerItems(s("SELECT * from companies")); }

DbRows getEvents(int page) {
  return performRawQuery(s("SELECT id, name, description, single_scan_enabled, start_time, end_time, ticketing_enabled "
                           "FROM events WHERE end_time > datetime() ORDER BY events.id LIMIT ? OFFSET ?"),
                         {kListPageSize, pageOffset(page)});
}

DbRows getQuestionnaireData(const QString& fieldIds) {
  // The ids go as one JSON list, however many the profile names: a term per id nests one
  // expression in the next, and SQLite refuses the statement at about a thousand of them. An id
  // is compared as each term compared it (a text piece takes the column's integer affinity), and
  // each question comes once, at the first place the profile lists it: the questions are asked
  // in the order the rows come, and left to itself the engine brings them by id.
  QJsonArray ids;
  for (const QString& piece : fieldIds.split(QLatin1Char(';'))) {
    const DbValue id = idArgument(piece);
    ids.append(id.typeId() == QMetaType::QString ? QJsonValue(id.toString()) : QJsonValue(id.toLongLong()));
  }
  return performRawQuery(s("SELECT activity_form_fields.* FROM json_each(?) AS listed JOIN activity_form_fields "
                           "ON activity_form_fields.ID = listed.value GROUP BY activity_form_fields.ID "
                           "ORDER BY MIN(listed.key)"),
                         {QString::fromUtf8(QJsonDocument(ids).toJson(QJsonDocument::Compact))});
}

QString OccupancySort::clause() const {
  QString name;
  switch (column) {
    case Column::lastName:
      name = s("last_name");
      break;
    case Column::firstName:
      name = s("first_name");
      break;
    case Column::currentZoneTimestamp:
      name = s("current_zone_timestamp");
      break;
  }
  return s("ORDER BY ") + name + (descending ? s(" DESC") : s(" ASC"));
}

DbRows queryOccupancyUsers(const QList<qint64>& zoneIds, const OccupancySort& sort, const QString& searchText,
                           int page) {
  DbArgs arguments;
  for (const qint64 id : zoneIds) arguments.append(id);
  QString sql = s("SELECT users_last_zone.*, users.first_name, users.last_name, users.gender, users.employee_no, "
                  "pictures.picture as picture, "
                  "(SELECT badge_no FROM badges WHERE user_id = users_last_zone.user_id limit 1) as badge_no "
                  "FROM users_last_zone LEFT JOIN users on user_id = users.id LEFT JOIN pictures on user_id = pictures.id "
                  "WHERE zone_id IN (") +
                placeholders(zoneIds.size()) + s(")");
  if (!searchText.isEmpty()) {
    sql += searchesEmployeeNumbers()
               ? s(" AND (employee_no LIKE ? OR users.first_name LIKE ? OR users.last_name LIKE ?) ")
               : s(" AND (badge_no LIKE ? OR users.first_name LIKE ? OR users.last_name LIKE ?) ");
    const QString name = searchText.toLower().remove(QLatin1Char(' ')) + QLatin1Char('%');
    arguments << QString(searchText + QLatin1Char('%')) << name << name;
  }
  sql += s(" ") + sort.clause() + s(" LIMIT ? OFFSET ?");
  arguments << kListPageSize << pageOffset(page);
  return performRawQuery(sql, arguments);
}

void takeEnrolmentNames(DbRow& row, const QString& enrolmentMessage) {
  for (const char* name : {"first_name", "last_name"}) {
    const QString encoded = ServerUtils::parseURL(enrolmentMessage, QString::fromLatin1(name));
    row.insert(QString::fromLatin1(name), QUrl::fromPercentEncoding(encoded.toUtf8()));
  }
}

QList<UserInfo> getRecentlyEnrolledUsers() {
  QList<UserInfo> users;
  try {
    // Without a user row the enrolment's own message names the person, and the photo stored with
    // it shows them.
    const DbRows rows = performRawQuery(
        s("SELECT activity_log.id, activity_log.user_id, activity_log.timestamp, activity_log.enter_exit, "
          "activity_log.badge_no, activity_log.message_content as message, users.first_name, users.last_name, "
          "users.gender, pictures.picture as picture, users.id IS NOT NULL as user_known FROM activity_log "
          "LEFT JOIN users ON activity_log.user_id = users.id LEFT JOIN pictures ON activity_log.user_id = pictures.id "
          " WHERE enter_exit = 6 AND timestamp > datetime('now', '-1 day') ORDER BY timestamp DESC LIMIT 5"));
    for (DbRow row : rows) {
      if (rows::intOr(row, s("user_known"), 0) == 0) takeEnrolmentNames(row, rows::textOf(row, s("message")));
      UserInfo user;
      user.setUser(row);
      users.append(user);
    }
  } catch (const std::exception& error) {
    logFailure(s("Exception on getRecentlyEnrolledUsers -  "), error);
  }
  return users;
}

DbRows readActivityLogUsersByTime(qint64 activityCode, const QString& timestamp) {
  // A member enrolled here is named and pictured as the history names them, also once a
  // synchronisation has removed their user row.
  DbRows rows = performRawQuery(
      s("SELECT activity_log.id, activity_log.user_id as user_id, timestamp, enter_exit, activity_log.badge_no, "
        "CASE WHEN first_name IS NULL THEN 'Unknown' ELSE first_name END as first_name, "
        "CASE WHEN last_name IS NULL THEN 'User' ELSE last_name END as last_name, "
        "users.last_name || ', ' || users.first_name as name, users.employee_no, users.gender, users.created_locally, "
        "users.picture as picture, activity_log.message_content as message, activity_log.status as validation_status, "
        "pictures.picture as picture, ") +
          s(kEnrolmentOfUnnamedPerson) +
          s(" AS enrolment FROM activity_log LEFT OUTER JOIN users on activity_log.user_id = users.id "
            "LEFT JOIN pictures on activity_log.user_id = pictures.id WHERE enter_exit = ? AND timestamp = ? "
            "ORDER BY timestamp DESC"),
      {activityCode, timestamp});
  for (DbRow& row : rows) {
    const DbValue enrolment = row.value(s("enrolment"));
    if (!enrolment.isNull()) takeEnrolmentNames(row, enrolment.toString());
  }
  return rows;
}

// --- activity log and queue ---------------------------------------------------------------

QByteArray getLastScannedUserImage() {
  // The photo on the activity's person: one enrolled here keeps it once their user row is gone.
  return orNeutral(s("Exception on getLastScannedUserImage -  "), QByteArray(), [&]() -> QByteArray {
    const DbRows rows = performRawQuery(
        s("SELECT pictures.picture as picture, users.gender as gender, activity_log.status as status "
          "FROM activity_log LEFT JOIN users ON activity_log.user_id = users.id "
          "LEFT JOIN pictures ON activity_log.user_id = pictures.id "
          " WHERE enter_exit IN (0,1,6,8,15,22,23,24) AND status <> '99' ORDER BY timestamp DESC LIMIT 1"));
    if (rows.isEmpty()) return {};
    const QByteArray picture = rows::bytesOf(rows.first(), s("picture"));
    bool ok = false;
    const qint64 gender = rows::textOf(rows.first(), s("gender")).toLongLong(&ok);
    ScannedUserImageStream::instance().setUserImage(picture, ok ? gender : -1);
    return picture;
  });
}

bool isActivityLogsEmpty() {
  return orNeutral(s("Error checking activity log table: "), false, [&]() -> bool {
    return performRawQuery(s("SELECT 1 FROM activity_log LIMIT 1")).isEmpty();
  });
}

bool clearActivityLogs() { return deleteRecordsWithCount() > 0; }

int deleteRecordsWithCount(const QString& where, const DbArgs& whereArgs) {
  return orNeutral(s("Error clearing activity logs: "), -1, [&]() -> int {
    return server().remove(s("activity_log"), where, whereArgs);
  });
}

// --- debug badges -------------------------------------------------------------------------

QString getRandomBadgeNumberForDebug() {
  return orNeutral(s("Exception in getRandomBadgeNumber: "), QString(), [&]() -> QString {
    const DbRows rows =
        performRawQuery(s("SELECT badges.badge_no as badge_no from badges inner join users on users.id=badges.user_id "
                          "ORDER BY RANDOM() LIMIT 1"));
    return rows.isEmpty() ? QString() : rows::textOf(rows.first(), s("badge_no"));
  });
}

QString getRandomBadgeNumberForMusterDebug(const QString& zoneIds) {
  return orNeutral(s("Exception in getRandomBadgeNumber: "), QString(), [&]() -> QString {
    DbArgs zones;
    for (const QString& piece : zoneIds.split(QLatin1Char(','))) {
      if (!piece.trimmed().isEmpty()) zones.append(idArgument(piece));
    }
    if (zones.isEmpty()) return {};
    // Muster rows of unknown badges have no user; left in, NOT IN would be unknown for everyone.
    const DbRows rows = performRawQuery(
        s("SELECT badges.badge_no as badge_no FROM badges INNER JOIN users ON users.id = badges.user_id "
          "INNER JOIN users_last_zone ON users_last_zone.user_id = users.id "
          "INNER JOIN zones ON zones.id = users_last_zone.zone_id "
          " WHERE zones.id IS NOT NULL AND users_last_zone.zone_id <> -1 AND zones.is_hazard_area <> 0 AND "
          " zones.id IN (") +
            placeholders(zones.size()) +
            s(") AND  (NOT (users.id IN(SELECT muster_activities.user_id FROM muster_activities "
              "WHERE muster_activities.user_id IS NOT NULL))) ORDER BY RANDOM() LIMIT 1"),
        zones);
    return rows.isEmpty() ? QString() : rows::textOf(rows.first(), s("badge_no"));
  });
}

}  // namespace ktr::database_helper
