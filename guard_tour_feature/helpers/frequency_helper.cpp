/*
 * Interprets a frequency text and derives due times and labels from it. parse is the single gate:
 * the public functions that take a frequency go through it and give none when it does. A due time
 * is the start plus the count times the unit's length in milliseconds, and computeOverdueAtString
 * only formats what getNextOccurrence returns.
 */
#include "guard_tour_feature/helpers/frequency_helper.h"

#include <QStringList>

namespace gt {
namespace {

enum class Unit { second, minute, hour, day };

struct Frequency {
  Unit unit;
  qint64 count;
};

std::optional<Frequency> parse(const std::optional<QString>& text) {
  if (!text || text->isEmpty()) return std::nullopt;
  const QStringList parts = text->split(QLatin1Char(';'));
  // A trailing ";" makes a third, empty part, so "byhour;2;" is refused.
  if (parts.size() != 2) return std::nullopt;
  bool ok = false;
  const qint64 count = parts.at(1).trimmed().toLongLong(&ok, 10);
  // ok is false for an empty or non-numeric count and for one beyond 64 bits. Zero and negative
  // counts are refused too, so a due time never falls at or before its start.
  if (!ok || count <= 0) return std::nullopt;
  const QString unit = parts.at(0).trimmed().toLower();
  if (unit == u"bysec") return Frequency{Unit::second, count};
  if (unit == u"bymin") return Frequency{Unit::minute, count};
  if (unit == u"byhour") return Frequency{Unit::hour, count};
  if (unit == u"byday") return Frequency{Unit::day, count};
  return std::nullopt;
}

// The length of one unit in milliseconds. With "byhour;2" the offset is 2 * 3600000 = 7200000 ms.
qint64 stepMs(Unit unit) {
  switch (unit) {
    case Unit::second:
      return 1000;
    case Unit::minute:
      return 60 * 1000;
    case Unit::hour:
      return 3600 * 1000;
    case Unit::day:
      return 24 * 3600 * 1000;
  }
  return 0;
}

}  // namespace

const QString& FrequencyHelper::dbFormat() {
  static const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
  return format;
}

std::optional<QDateTime> FrequencyHelper::getNextOccurrence(const QDateTime& start,
                                                            const std::optional<QString>& frequency) {
  const std::optional<Frequency> parsed = parse(frequency);
  if (!parsed) return std::nullopt;
  qint64 offset = 0;
  // A count too large to add is no due time at all rather than a time that wrapped around.
  if (__builtin_mul_overflow(parsed->count, stepMs(parsed->unit), &offset)) return std::nullopt;
  const QDateTime next = start.addMSecs(offset);
  // An invalid start stays invalid after the addition, so it ends here as none.
  return next.isValid() ? std::optional<QDateTime>(next) : std::nullopt;
}

std::optional<QString> FrequencyHelper::computeOverdueAtString(const QDateTime& start,
                                                               const std::optional<QString>& frequency) {
  const std::optional<QDateTime> next = getNextOccurrence(start, frequency);
  // The format has neither milliseconds nor a zone, so both are lost in the text.
  return next ? std::optional<QString>(next->toString(dbFormat())) : std::nullopt;
}

std::optional<QString> FrequencyHelper::toReadableLabel(const std::optional<QString>& frequency) {
  const std::optional<Frequency> parsed = parse(frequency);
  if (!parsed) return std::nullopt;
  const QString n = QString::number(parsed->count);
  switch (parsed->unit) {
    case Unit::second:
      return QStringLiteral("Every ") + n + QStringLiteral(" sec");
    case Unit::minute:
      return QStringLiteral("Every ") + n + QStringLiteral(" min");
    case Unit::hour:
      // Only hours and days need a separate singular, since "sec" and "min" read the same for any
      // count.
      return parsed->count == 1 ? QStringLiteral("Every 1 hour") : QStringLiteral("Every ") + n + QStringLiteral(" hours");
    case Unit::day:
      return parsed->count == 1 ? QStringLiteral("Every 1 day") : QStringLiteral("Every ") + n + QStringLiteral(" days");
  }
  return std::nullopt;
}

}  // namespace gt
