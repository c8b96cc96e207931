#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

#include "keltrin2/common/clock.h"
#include "ktr_server_sync/helpers/conversion_helpers.h"

// Schedules, holidays and UDF dates are wall-clock times of the site ("yyyy-MM-dd HH:mm:ss"
// without a zone): the rules compare them with the reader's wall-clock time as they read, date
// and time of day, without a trip through the system's time zone rules for every value. Such a
// trip costs a look at the system's zone file per value, and a decision reads dozens of them.
// Wall-clock values are held as QDateTime in Qt::UTC, which does no conversion.
namespace ktr::wall_clock {

// The reader's present wall-clock time.
inline QDateTime now() {
  const QDateTime local = Clock::now();
  return QDateTime(local.date(), local.time(), Qt::UTC);
}

// A wall-clock value of `text` in `pattern`; nothing when it does not read.
inline std::optional<QDateTime> read(const DatePattern& pattern, const QString& text, QString* error = nullptr) {
  return pattern.parse(text, Qt::UTC, error);
}

// `day` at `time`.
inline QDateTime at(const QDate& day, const QTime& time) { return QDateTime(day, time, Qt::UTC); }

}  // namespace ktr::wall_clock
