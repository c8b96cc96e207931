/*
 * Turns database rows into a tree of zones with head counts, and into records of the people in
 * them. getZones drives the zone side: it reads roots and children as two flat lists, links them
 * by parent id, then counts users over each finished subtree, so linking has to come before
 * counting. The id list used for counting is built by walking that same tree. User rows are mapped
 * on their own and share only the elapsed-time text with the zone code.
 */
#include "keltrin2/occupancy/zone_occupancy.h"

#include <QLocale>
#include <QSet>
#include <QTimeZone>

#include <algorithm>

#include <functional>
#include <stdexcept>

#include "keltrin2/common/clock.h"
#include "keltrin2/database/app_database_log.h"
#include "keltrin2/database/database_helper.h"
#include "ktr_server_sync/helpers/text_literal.h"

namespace ktr {
namespace {

// A null value becomes an empty string, so callers can test isEmpty() alone.
QString textOf(const DbRow& row, const char* column) {
  const QVariant value = row.value(s(column));
  return value.isNull() ? QString() : value.toString();
}

// "1 month +", "2 days +", "0 second": the unit words are English in every language.
QString pluralText(qint64 count, const char* unit) {
  if (count == 0) return s("0 ") + s(unit);
  if (count == 1) return s("1 ") + s(unit) + s(" +");
  return QString::number(count) + s(" ") + s(unit) + s("s +");
}

}  // namespace

ZoneOccupancyModel ZoneOccupancyModel::map(const DbRow& row) {
  ZoneOccupancyModel zone;
  zone.id = row.value(s("id")).toLongLong();
  zone.name = textOf(row, "name");
  const QVariant parent = row.value(s("parent_zone_id"));
  bool number = false;
  const qint64 parentId = parent.toLongLong(&number);
  // A null, empty or non-numeric parent becomes -1, while a numeric 0 or negative value is kept as
  // read.
  zone.parentZoneId = parent.isNull() || parent.toString().isEmpty() || !number ? -1 : parentId;
  return zone;
}

QString ZoneOccupancyModel::getZoneNameWithCount() const {
  return name + s(" (") + QString::number(count) + s(")");
}

UserZoneModel UserZoneModel::map(const DbRow& row, const QDateTime& now) {
  const QVariant userId = row.value(s("user_id"));
  // The id is only checked, not stored: null passes, but a value that isn't a number rejects the
  // row by throwing.
  if (!userId.isNull()) {
    bool number = false;
    userId.toLongLong(&number);
    if (!number) throw std::invalid_argument("user_id is not a number");
  }
  UserZoneModel user;
  user.firstName = textOf(row, "first_name");
  user.lastName = textOf(row, "last_name");
  const QVariant gender = row.value(s("gender"));
  bool genderNumber = false;
  const qint64 genderValue = gender.toString().toLongLong(&genderNumber);
  user.gender = gender.isNull() || !genderNumber ? -1 : genderValue;
  user.badgeNo = textOf(row, "badge_no");
  user.employeeNo = textOf(row, "employee_no");
  user.picture = row.value(s("picture")).toByteArray();
  const QString stamp = textOf(row, "current_zone_timestamp");
  QDateTime utc = QDateTime::fromString(stamp, s("yyyy-MM-dd HH:mm:ss"));
  if (stamp.isEmpty() || !utc.isValid()) throw std::invalid_argument("unreadable current_zone_timestamp");
  // The stored text is UTC but is parsed without a zone. setTimeZone relabels the same clock
  // reading, so 10:00 stays 10:00 but now means UTC, and toLocalTime then shifts it, to 12:00 at
  // UTC+2. Without this step the elapsed time would be off by the local offset.
  utc.setTimeZone(QTimeZone::utc());
  user.currentZoneTimestamp = utc.toLocalTime();
  user.firstLastName = user.firstName + s(" ") + user.lastName;
  user.lastFirstName = user.lastName + s(" ") + user.firstName;
  // An invalid now means the caller gave no reference time, so the clock is read instead.
  user.timeInZone = zone_occupancy::timeInZoneText(user.currentZoneTimestamp, now.isValid() ? now : Clock::now());
  return user;
}

namespace zone_occupancy {

QString timeInZoneText(const QDateTime& since, const QDateTime& now) {
  // Someone stamped ahead of the reader's clock has only just arrived.
  const qint64 seconds = std::max<qint64>(0, since.secsTo(now));
  // The largest non-zero unit decides the text. For example, 7384 seconds gives "2h 3m", and 45
  // days gives "1 month +" because months are tested before weeks.
  const qint64 days = seconds / 86400;
  const qint64 hours = seconds / 3600 % 24;
  const qint64 minutes = seconds / 60 % 60;
  const qint64 rest = seconds % 60;
  const qint64 dayOfYear = days % 365;
  const qint64 months = dayOfYear / 30;
  const qint64 weeks = dayOfYear / 7;
  if (months > 0) return pluralText(months, "month");
  if (weeks > 0) return pluralText(weeks, "week");
  if (days > 0) return pluralText(days, "day");
  if (hours > 0) return QString::number(hours) + s("h ") + QString::number(minutes) + s("m");
  if (minutes > 0) return QString::number(minutes) + s("m ") + QString::number(rest) + s("s");
  return pluralText(rest, "second");
}

// Appends the ids of all descendants but not the zone's own. Ids already in the list count as
// seen, so they are neither repeated nor descended into.
void collectZoneIds(const ZoneOccupancyModel& zone, QList<qint64>& ids) {
  QSet<qint64> seen(ids.cbegin(), ids.cend());
  seen.insert(zone.id);
  const std::function<void(const ZoneOccupancyModel&)> walk = [&](const ZoneOccupancyModel& parent) {
    for (const ZoneOccupancyModel& child : parent.children) {
      // -1 marks an entry without a usable id: it is left out of the list, but its children still
      // belong to the zone above.
      if (child.id == -1) {
        walk(child);
        continue;
      }
      if (seen.contains(child.id)) continue;
      seen.insert(child.id);
      ids.append(child.id);
      walk(child);
    }
  };
  walk(zone);
}

QString zoneIdsForSqlQuery(const ZoneOccupancyModel& zone) {
  QList<qint64> ids;
  collectZoneIds(zone, ids);
  // Putting the zone's own id first means the IN list is never empty. Zone 5 with children 7 and 9
  // gives "(5,7,9)".
  QStringList parts{QString::number(zone.id)};
  for (const qint64 id : ids) parts << QString::number(id);
  return s("(") + parts.join(QLatin1Char(',')) + s(")");
}

// A failure is logged and returns an empty list, dropping rows already mapped, so callers can't
// tell it from a query with no rows.
QList<ZoneOccupancyModel> getZonesFromDatabase(const QString& sql) {
  try {
    QList<ZoneOccupancyModel> zones;
    for (const DbRow& row : database_helper::performRawQuery(sql)) zones.append(ZoneOccupancyModel::map(row));
    return zones;
  } catch (const std::exception& error) {
    database_helper::logFailure(s("Exception on _getZonesFromDatabase -  "), error);
    return {};
  }
}

int addChildToParentZones(QList<ZoneOccupancyModel>& roots, const QList<ZoneOccupancyModel>& candidates) {
  int links = 0;
  QSet<qint64> placed;
  // Root ids are marked as placed first, so a candidate with the same id can't be attached again
  // lower down. Each id is linked at most once, which also ends the recursion when parent ids form
  // a loop.
  for (const ZoneOccupancyModel& root : roots) placed.insert(root.id);
  const std::function<void(ZoneOccupancyModel&)> attach = [&](ZoneOccupancyModel& parent) {
    for (const ZoneOccupancyModel& candidate : candidates) {
      if (candidate.parentZoneId != parent.id || placed.contains(candidate.id)) continue;
      placed.insert(candidate.id);
      ZoneOccupancyModel child = candidate;
      child.children.clear();
      parent.children.push_back(std::move(child));
      ++links;
    }
    // Descend only after the parent's list is complete, since appending can move its elements and
    // invalidate references to them. Candidates whose parent is never reached are left out.
    for (ZoneOccupancyModel& child : parent.children) attach(child);
  };
  for (ZoneOccupancyModel& root : roots) attach(root);
  return links;
}

void addUsersCountToZones(QList<ZoneOccupancyModel>& roots) {
  const std::function<void(ZoneOccupancyModel&)> count = [&](ZoneOccupancyModel& zone) {
    if (zone.id != -1) {
      // The query covers the zone and its whole subtree, so a parent's count already includes its
      // children and must not be added to theirs.
      zone.count =
          database_helper::getCountByQuery(s("SELECT count(*) from users_last_zone where zone_id IN ") +
                                           zoneIdsForSqlQuery(zone));
    }
    for (ZoneOccupancyModel& child : zone.children) count(child);
  };
  for (ZoneOccupancyModel& root : roots) count(root);
}

QList<ZoneOccupancyModel> getZones() {
  // RTRIM treats its second argument as a set of characters, not a suffix, so "Hall-12" is read as
  // "Hall".
  const QString columns = s("SELECT id, RTRIM(zones.name,')-1234567890(') as name,");
  QList<ZoneOccupancyModel> roots = getZonesFromDatabase(
      columns + s(" parent_zone_id FROM zones WHERE zone_outside=0 AND (parent_zone_id IS NULL OR parent_zone_id <= 0 "
                  "OR parent_zone_id = '')"));
  const QList<ZoneOccupancyModel> children = getZonesFromDatabase(
      columns + s(" parent_zone_id FROM zones WHERE zone_outside=0 AND parent_zone_id >0 AND parent_zone_id <> ''"));
  addChildToParentZones(roots, children);
  addUsersCountToZones(roots);
  return roots;
}

}  // namespace zone_occupancy
}  // namespace ktr
