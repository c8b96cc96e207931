#pragma once

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include "keltrin2/model/ktr_zone.h"
#include "keltrin2/model/shared_values.h"
#include "keltrin2/model/user_info.h"
#include "ktr_server_sync/database/interface/database_interface.h"

namespace ktr {

// Every query of emergency mustering on the local database: who is missing (people whose last
// zone is a monitored hazard zone and who have no visible muster activity) and who is safe (people
// and unknown badges recorded at a muster point), their counts, the muster sites, the zones that
// can be monitored and the muster points, the rows that patch the lists after a synchronisation,
// and the end of a muster.
//
// The site in effect and the monitored zones come from MusterHelper at every call. Lists come 30
// rows a page. A page is read keys first: the rows of the page are chosen and ordered without
// their pictures, and then the pictures of those 30 rows are read by user id, so no sort ever
// carries a picture. Search texts are bound; zone and activity ids are whole numbers.
//
// Each owner (the view model of a muster screen, MusterHelper, the user search) keeps its own
// repository. Local SQL runs synchronously on the calling thread. UI thread only.
class MusterRepository {
 public:
  static constexpr int kPageSize = 30;

  struct Sql {
    QString text;
    DbArgs arguments;
  };

  // Whether the columns built by the last read of the missing list included the profile's custom
  // list SQL (false when that read built none).
  bool usesCustomListSql() const { return usesCustomListSql_; }

  // Page `page` (from 1) of the missing list, optionally searched. A query that fails while the
  // profile's custom list SQL is part of it: the toast "BAD SUBSELECT SQL QUERY", the SQL is
  // dropped from the preferences and the page is read once more without it (a second failure
  // reaches the caller). Any other failure gives no rows.
  DbRows getMusterMissingUsers(int page, const QString& searchText = {});
  // The missing list's statement. `withPictures`: the pictures joined into the query itself, as
  // one statement (the form that getMusterMissingUsers replaces by keys first and pictures after).
  Sql getMusterMissingSql(const QString& searchText, int page, bool withPictures = true);
  // The keys of page `page` of the missing list without a search, in the list's order: the
  // people walked newest first through a time index where it exists (see ensureIndexes).
  QString getMusterMissingKeysSql(int page);
  // The missing list's column list with `pictureColumn` in its place.
  QString getMusterMissingFields(const QString& pictureColumn);

  // Page `page` of the scanned list: each user with a visible muster activity in scope, and each
  // unknown badge number once, newest first. Failures reach the caller.
  DbRows getMusterScannedUsers(int page, const QString& searchText = {});
  Sql getMusterScannedSql(const QString& searchText, int page, bool withPictures = true);
  // The scope of muster rows: the site in effect, else the monitored zones as muster points.
  static QString getZoneFilterForMusterScannedUsers();

  // The counts; 0 when the query fails.
  qint64 updateMissingCount();
  qint64 updateScannedCount();

  // Every muster site (plain names, in table order), then the entry of id -1 "No Muster Site". A
  // failing query keeps the rows read so far.
  QList<MusterSites> getAllMusterSites();
  // How the sites list names a site: the profile's own site gets " (Default)".
  static QString listedName(const MusterSites& site);

  // The zones that may be monitored (muster points and hazard areas, of the site in effect), the
  // zone -1 first, then by name. Failures reach the caller.
  QList<KTRZone> getMonitoredZonesFiltered();
  // The muster-point zones of the site in effect. Failures reach the caller.
  QList<KTRZone> getMusterPointZones();

  static QString getMonitoredZones();
  static void saveMonitoredZones(const QString& ids);
  static qint64 getMusterSiteId();
  static bool isMusterSiteAssigned();

  // The newest visible muster record in scope (the one a muster scan has just written); an empty
  // record (id -1) when there is none or the query fails.
  UserInfo getUserFromId();
  // The key of that newest row: walked newest first through the site's time index where it exists.
  static QString getNewestRecordKeySql();
  // The records of the changed muster activities that have a user, without the activities that
  // were deleted.
  QList<UserInfo> getMusteredUsersToAdd(const QList<qint64>& changedIds, const QList<qint64>& deletedIds);
  static QString getMusterActivityIds(const QList<qint64>& ids);
  // The user ids of those muster activities, -1 for rows without a user.
  QList<qint64> getMusteredUsersToRemove(const QList<qint64>& activityIds);
  // The ids of `users` that have any muster activity (once per activity).
  QList<qint64> checkUsersMustered(const QList<UserInfo>& users);
  // The ids of those zones that are hazard areas.
  QList<qint64> getHazardZonesOnly(const QList<KTRZone>& zones);
  // The users with their last zones.
  QList<UserInfo> getUsersLastZones(const QList<qint64>& userIds);

  // Makes the indexes the muster's pages and counts read through (muster rows by site, by muster
  // point and by site and time; people by zone and by either time) where they are missing; a
  // failure costs speed only and is logged.
  static void ensureIndexes();

  // Ends the muster of the site in effect: a "FINISH_MUSTER" request queued for the server or, in
  // demo mode, the site's visible muster activities hidden locally in one transaction and the
  // request written to the demo history. False when anything failed.
  QCoro::Task<bool> finishMuster();

 private:
  // Runs a missing-list statement: on the handle for configured SQL while the custom SQL is in it.
  DbRows runMissing(const Sql& sql);
  // Page 1.. of the missing list without a search, keys first.
  DbRows missingPageKeysFirst(int page);

  bool usesCustomListSql_ = false;
};

}  // namespace ktr
