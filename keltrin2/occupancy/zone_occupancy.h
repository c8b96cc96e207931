#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <vector>

#include "ktr_server_sync/database/interface/database_interface.h"

namespace ktr {

// One zone of the occupancy tree with the number of people whose last zone is it or a zone below
// it. The tree is built by value from the root zones down (buildZoneTree), so a parent link that
// loops can never make a walk over it endless.
struct ZoneOccupancyModel {
  qint64 id = -1;
  QString name;  // as the tree query trims it: trailing digits, brackets and hyphens removed
  qint64 parentZoneId = -1;
  qint64 count = 0;
  std::vector<ZoneOccupancyModel> children;  // in query order

  // From a row of the zone query: "id", "name", "parent_zone_id" (null or '' gives -1).
  static ZoneOccupancyModel map(const DbRow& row);
  QString getZoneNameWithCount() const;
};

// One person in a zone, from a row of the occupant query. `map` throws std::invalid_argument when
// the row's current_zone_timestamp is missing or unreadable, or its user_id is not a number.
struct UserZoneModel {
  QString firstName;
  QString lastName;
  qint64 gender = -1;
  QString badgeNo;
  QString employeeNo;
  QByteArray picture;
  QDateTime currentZoneTimestamp;  // local time
  QString firstLastName;
  QString lastFirstName;
  QString timeInZone;

  // `now` is the reader's present local time (Clock::now() when not given).
  static UserZoneModel map(const DbRow& row, const QDateTime& now = {});
};

namespace zone_occupancy {

// The time spent in a zone as the occupant list shows it: the largest unit that applies
// ("1 month +", "2 weeks +", "3 days +", "3h 7m", "5m 2s", "42 seconds +"). A time ahead of the
// reader's clock counts as just arrived.
QString timeInZoneText(const QDateTime& since, const QDateTime& now);

// The zone and every zone below it, depth first in child order, as an SQL list "(7,8,12,9)". Ids
// are numbers read from the database, never text.
QString zoneIdsForSqlQuery(const ZoneOccupancyModel& zone);
// The ids below `zone` appended to `ids` in that order; each id once.
void collectZoneIds(const ZoneOccupancyModel& zone, QList<qint64>& ids);

// The zone rows of `sql` (the tree queries); an exception gives the empty list and a console line.
QList<ZoneOccupancyModel> getZonesFromDatabase(const QString& sql);
// Links the zones into trees under `roots`: each root takes its children from `candidates` (in
// their order), and each of those its own, at any depth. A zone reached a second time (a parent
// link that loops, a duplicated id) is left out. Returns the number of links made.
int addChildToParentZones(QList<ZoneOccupancyModel>& roots, const QList<ZoneOccupancyModel>& candidates);
// Every zone of the trees with an id gets the number of users_last_zone rows in it or below it.
void addUsersCountToZones(QList<ZoneOccupancyModel>& roots);
// The occupancy tree: the inside zones without a parent, their descendants, and the counts.
QList<ZoneOccupancyModel> getZones();

}  // namespace zone_occupancy
}  // namespace ktr
