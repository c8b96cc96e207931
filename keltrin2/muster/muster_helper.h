#pragma once

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include "keltrin2/model/shared_values.h"
#include "ktr_server_sync/reader_profile/reader_profile_model.h"

namespace ktr {

// Where a muster's custom line sits in its row.
enum class MusterTextAlignment { left, right, center, start, end };

// The muster settings of this reader, all in the preference store (nothing is cached): the site
// it serves (the reader profile's, or one the operator chose here), its muster point, the
// monitored zones, and the two custom muster texts of the profile. It applies the profile's site
// whenever the profile changes and announces the sites on MusterSiteChangeStream.
//
// Missing preferences read as -1 (integers), empty (texts) or false (flags). Writes are not
// awaited: the store applies them to its memory at once, so the next read sees them.
// UI thread only.
class MusterHelper {
 public:
  static MusterHelper& instance();

  // Applies the profile's muster site (id, name, zones text): when one of them differs from what
  // was applied last, stores the three, drops a local choice of that same site, empties the
  // monitored zones and announces every muster site. A site without a name has its name looked
  // up by id.
  QCoro::Task<void> handleMusterSiteAction(ReaderProfileModel profile);

  // The site in effect: the local choice (a local choice of "no site" is -1), else the
  // profile's; -1 for none.
  static qint64 getMusterSiteId();
  static bool isMusterSiteAssigned() { return getMusterSiteId() != -1; }
  // The name of the local choice when there is one, else the profile's site's.
  static QString getMusterSiteName();
  // The profile's site; 0 reads as none (-1).
  static qint64 getDefaultMusterSiteId();
  static QString getDefaultMusterSiteName();
  static qint64 getLocalMusterSiteId();
  static QString getLocalMusterSiteName();
  // Stores the local choice of `site` (as the sites menu does): its id and plain name.
  static void saveLocalMusterSite(qint64 siteId, const QString& name);

  static void saveMusterPointId(qint64 zoneId);
  static qint64 getMusterPointId();

  // The monitored zone ids as stored ("3,5"), without leading or trailing commas.
  static QString getMonitoredZones();
  // The same as whole numbers, in order; a piece that is no whole number is left out, so a
  // stored text never becomes SQL.
  static QList<qint64> getMonitoredZoneIds();
  static void saveMonitoredZones(const QString& ids);
  static void clearMonitoredZones();
  // Forgets every monitored-zone setting: the next muster set-up monitors all zones of the site.
  static void clearMusterZoneIds();

  // Stores under `idKey` and `nameKey` the site of `sites` with id `siteId` (its plain name), or
  // -1 and "" when the list no longer has it.
  static void updateMusterSitePreference(const QList<MusterSites>& sites, qint64 siteId, const QString& idKey,
                                         const QString& nameKey);

  // The profile's custom display text for a user: the first column of the profile's query for
  // that user, one row; empty for an empty query, a negative id (no query), no row, or a failure.
  // The query runs as one statement that only reads, with the id bound.
  static QString getMusterCustomDisplay(const QString& sql, qint64 userId);
  // The custom line's alignment named by the profile's text; centre when it names none.
  static MusterTextAlignment getCustomMusterListAlignment(const QString& text);
  // The same as the Qt flag a row's text takes (start and end as left and right: a mirrored row
  // turns them round).
  static Qt::Alignment customMusterListTextAlignment(const QString& text);

 private:
  MusterHelper() = default;
};

}  // namespace ktr
