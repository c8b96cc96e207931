#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace gt {

// A checkpoint's alert frequency: a unit, ";" and a count, such as "byhour;2". The unit (blanks
// trimmed, any letter case) is "bysec", "bymin", "byhour" or "byday" (24 hours, not a calendar
// day); the count (blanks trimmed) is a decimal integer above 0. Any other text is not a
// frequency, and every function below gives none for it.
class FrequencyHelper {
 public:
  // The format of a due time in the tour tables, written from the date-time's own fields (the
  // callers pass UTC times).
  static const QString& dbFormat();

  // `start` plus the count of units.
  static std::optional<QDateTime> getNextOccurrence(const QDateTime& start, const std::optional<QString>& frequency);
  // The same, as a due-time text in dbFormat().
  static std::optional<QString> computeOverdueAtString(const QDateTime& start, const std::optional<QString>& frequency);
  // "Every 15 min", "Every 1 hour", "Every 7 days"...
  static std::optional<QString> toReadableLabel(const std::optional<QString>& frequency);
};

}  // namespace gt
