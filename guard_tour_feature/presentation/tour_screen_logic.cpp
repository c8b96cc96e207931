/*
 * Works out what the tour, tour point and checkpoint lists show: which rows match a search, in
 * what order, and how many are scanned or overdue. Rows are plain maps read by key, and nothing is
 * kept between calls. Both sorted lists take their due time through dueText and the server date
 * parser, attach it to a copy of each row, sort, then strip it again. Scan progress is read from a
 * ScannedMap, where 1 counts as scanned. Only applyConfirmedScan changes its input, rewriting the
 * matching entry in place.
 */
#include "guard_tour_feature/presentation/tour_screen_logic.h"

#include <QLocale>

#include <algorithm>
#include <optional>

#include "guard_tour_feature/core/config/guard_tour_config.h"
#include "guard_tour_feature/core/config/guard_tour_strings.h"
#include "guard_tour_feature/helpers/date_time_helper.h"
#include "guard_tour_feature/helpers/frequency_helper.h"
#include "guard_tour_feature/helpers/text_literal.h"

namespace gt {
namespace {

using gt::s;

// A missing, null or empty "overdue_at" gives no text, so callers can tell "no due time" from one
// that is present but fails to parse.
std::optional<QString> dueText(const QVariantMap& route) {
  const QVariant value = route.value(s("overdue_at"));
  if (!value.isValid() || value.isNull() || value.toString().isEmpty()) return std::nullopt;
  return value.toString();
}

}  // namespace

QList<QVariantMap> TourListLogic::filteredTours(const QList<QVariantMap>& routes, const QString& query) {
  struct Entry {
    QVariantMap route;
    int rank;  // 0: no due time, 1: readable, 2: unreadable
    ServerDateTime due;
  };
  QList<Entry> entries;
  for (const QVariantMap& route : routes) {
    // Only the name is lower-cased here, so a query containing capitals would match nothing.
    if (!query.isEmpty() && !route.value(s("name")).toString().toLower().contains(query)) continue;
    const std::optional<QString> text = dueText(route);
    const std::optional<ServerDateTime> due = text ? DateTimeHelper::parseServerDateTime(text) : std::nullopt;
    // Without "overdue_at" a route ranks 0, with a parsable one 1, and with text the parser
    // rejects 2. Ranks 0 and 2 carry a placeholder time that must not take part in the ordering.
    entries.append({route, !text ? 0 : due ? 1 : 2, due.value_or(ServerDateTime{})});
  }
  // Times are compared only within rank 1. Routes that tie keep the order they came in, because
  // the sort is stable.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    return a.rank == 1 && a.due < b.due;
  });
  QList<QVariantMap> result;
  for (const Entry& entry : entries) result.append(entry.route);
  return result;
}

QString TourListLogic::convertToLocal(const QString& text, const GuardTourConfig& config) {
  const std::optional<QDateTime> time = DateTimeHelper::parseServerDateTimeToLocal(text);
  if (!time) return gtTranslate(config, s("gt_never"));
  return QLocale::c().toString(*time, s("hh:mm AP MM/dd/yy"));
}

QString TourListLogic::nextRunText(const QVariantMap& route, const GuardTourConfig& config) {
  const QVariant value = route.value(s("overdue_at"));
  if (!value.isValid() || value.isNull()) return gtTranslate(config, s("gt_never"));
  return convertToLocal(value.toString(), config);
}

ScannedMap TourPointsLogic::mergeStatuses(const ScannedMap& current, const ScannedMap& loaded) {
  ScannedMap merged;
  // Walking the loaded ids drops checkpoints the load no longer holds. With current {5: 1, 9: 1}
  // and loaded {5: 0, 7: 0} the result is {5: 1, 7: 0}.
  for (const qint64 id : loaded.ids()) merged.set(id, current.value(id) == 1 ? 1 : loaded.value(id));
  return merged;
}

qint64 TourPointsLogic::nextCheckpointId(const ScannedMap& statuses, bool inOrder) {
  return inOrder ? statuses.nextCheckpointId() : ScannedMap::kNoNextCheckpoint;
}

bool TourPointsLogic::allScanned(const ScannedMap& statuses) {
  // Without the empty check, 0 scanned of 0 would count as a finished tour.
  return !statuses.isEmpty() && scannedCount(statuses) == statuses.size();
}

int TourPointsLogic::scannedCount(const ScannedMap& statuses) {
  return int(std::count_if(statuses.ids().cbegin(), statuses.ids().cend(),
                           [&statuses](qint64 id) { return statuses.value(id) == 1; }));
}

int TourPointsLogic::unscannedCount(const ScannedMap& statuses) {
  return int(std::count_if(statuses.ids().cbegin(), statuses.ids().cend(),
                           [&statuses](qint64 id) { return statuses.value(id) == 0; }));
}

QString TourPointsLogic::elapsedText(qint64 minutes) {
  // Hours are not split into days: 1500 minutes give "25h 0m".
  if (minutes >= 60) return QString::number(minutes / 60) + s("h ") + QString::number(minutes % 60) + u'm';
  return QString::number(minutes) + u'm';
}

QList<QVariantMap> TourPointsLogic::section(const QList<QVariantMap>& points, const ScannedMap& statuses, bool scanned,
                                            const QString& query) {
  QList<QVariantMap> result;
  for (const QVariantMap& point : points) {
    const bool isScanned = statuses.value(point.value(s("id")).toLongLong()) == 1;
    // With the same statuses and no query, each point lands in exactly one of the two sections.
    if (isScanned != scanned) continue;
    if (!query.isEmpty() && !point.value(s("name")).toString().toLower().contains(query)) continue;
    result.append(point);
  }
  return result;
}

// Absent and unreadable due times both come back empty, so filteredPoints puts them together at
// the end, whereas filteredTours keeps them apart.
std::optional<ServerDateTime> CheckpointListLogic::resolveOverdueAtUtc(const QVariantMap& entry) {
  const std::optional<QString> text = dueText(entry);
  return text ? DateTimeHelper::parseServerDateTime(text) : std::nullopt;
}

QList<QVariantMap> CheckpointListLogic::filteredPoints(const QList<QVariantMap>& entries, const QString& query) {
  struct Entry {
    QVariantMap point;
    std::optional<ServerDateTime> due;
  };
  QList<Entry> shown;
  for (const QVariantMap& point : entries) {
    if (!query.isEmpty() && !point.value(s("name")).toString().toLower().contains(query)) continue;
    shown.append({point, resolveOverdueAtUtc(point)});
  }
  std::stable_sort(shown.begin(), shown.end(), [](const Entry& a, const Entry& b) {
    // Two entries without a time compare as equal, which keeps the ordering valid and their input
    // order intact. This line also guards the dereferences below.
    if (!a.due || !b.due) return a.due.has_value() && !b.due.has_value();
    return *a.due < *b.due;
  });
  QList<QVariantMap> result;
  for (const Entry& entry : shown) result.append(entry.point);
  return result;
}

int CheckpointListLogic::overdueCount(const QList<QVariantMap>& entries, const QDateTime& now) {
  return int(std::count_if(entries.cbegin(), entries.cend(), [&now](const QVariantMap& entry) {
    const std::optional<ServerDateTime> due = resolveOverdueAtUtc(entry);
    // An entry due exactly at `now` is not overdue yet.
    return due && due->toUTC() < now;
  }));
}

bool CheckpointListLogic::applyConfirmedScan(QList<QVariantMap>& entries, qint64 checkpointId, const QDateTime& nowUtc) {
  for (QVariantMap& entry : entries) {
    if (entry.value(s("id")).toLongLong() != checkpointId) continue;
    // Whole seconds, as the database keeps them: a list redrawn within the same millisecond would
    // read the scan as still to come.
    QDateTime now = nowUtc.toUTC();
    now.setTime(QTime(now.time().hour(), now.time().minute(), now.time().second()));
    // The time is in UTC, so the text ends in "Z": a scan at 10:15:30.750 is stored with
    // 10:15:30.000Z.
    entry.insert(s("last_scanned_at"), now.toString(Qt::ISODateWithMs));
    const QVariant frequency = entry.value(s("alert_frequency"));
    const std::optional<QString> due = FrequencyHelper::computeOverdueAtString(
        now, frequency.isNull() ? std::nullopt : std::optional<QString>(frequency.toString()));
    // With no computable due time the old "overdue_at" stays, so the entry can still count as
    // overdue although the scan was recorded and true is returned.
    if (due) entry.insert(s("overdue_at"), *due);
    return true;
  }
  return false;
}

}  // namespace gt
