#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

#include "guard_tour_feature/bloc/guard_tour/scanned_map.h"
#include "guard_tour_feature/helpers/date_time_helper.h"

namespace gt {

struct GuardTourConfig;

// The tour list's rules: search and order of the routes, and their due times in words.
class TourListLogic {
 public:
  // The routes whose lower-cased name contains `query` (already trimmed and lower-cased; empty:
  // all), those without a due time first, then by due time, earliest first, then those whose due
  // time cannot be read.
  static QList<QVariantMap> filteredTours(const QList<QVariantMap>& routes, const QString& query);
  // "hh:mm AM MM/dd/yy" in local time, or "Never" (in the config's language) when unreadable.
  static QString convertToLocal(const QString& text, const GuardTourConfig& config);
  // What the route's card says after "Next Run: ".
  static QString nextRunText(const QVariantMap& route, const GuardTourConfig& config);
};

// The active tour's rules that do not depend on the screen.
class TourPointsLogic {
 public:
  // The statuses of a fresh load with this screen's confirmed scans kept: the load's order, 1 for
  // each checkpoint scanned here that the load still holds, 0 for the others.
  static ScannedMap mergeStatuses(const ScannedMap& current, const ScannedMap& loaded);
  // The first unscanned checkpoint of an ordered tour; ScannedMap::kNoNextCheckpoint otherwise.
  static qint64 nextCheckpointId(const ScannedMap& statuses, bool inOrder);
  // Every checkpoint scanned; an empty tour never is.
  static bool allScanned(const ScannedMap& statuses);
  static int scannedCount(const ScannedMap& statuses);
  static int unscannedCount(const ScannedMap& statuses);
  // "59m", "1h 0m", "2h 5m".
  static QString elapsedText(qint64 minutes);
  // The points of one section in the order given: scanned or not (a point missing from the
  // statuses is not scanned), whose lower-cased name contains the query when there is one.
  static QList<QVariantMap> section(const QList<QVariantMap>& points, const ScannedMap& statuses, bool scanned,
                                    const QString& query);
};

// Checkpoint mode's list: every checkpoint of the database, the longest due first.
class CheckpointListLogic {
 public:
  // The entry's "overdue_at" as an instant; none when absent or unreadable.
  static std::optional<ServerDateTime> resolveOverdueAtUtc(const QVariantMap& entry);
  // The entries whose lower-cased name contains `query` (already trimmed and lower-cased; empty:
  // all), by due time, earliest first, those without a readable one last.
  static QList<QVariantMap> filteredPoints(const QList<QVariantMap>& entries, const QString& query);
  // The entries whose due time lies before `now`, whatever a search hides.
  static int overdueCount(const QList<QVariantMap>& entries, const QDateTime& now);
  // A confirmed scan at `nowUtc` of the first entry of `checkpointId`: its last scan is then, and
  // its due time moves on by its alert frequency when that is one the schedule can count, else it
  // stays. False when no entry has that id.
  static bool applyConfirmedScan(QList<QVariantMap>& entries, qint64 checkpointId, const QDateTime& nowUtc);
};

}  // namespace gt
