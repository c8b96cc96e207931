/*
 * Reads the server's date-time texts by trying one reader after another until one gives an
 * instant. Each reader matches the whole text against its own pattern, and those for calendar
 * forms hand the captured fields to utcOf, which checks them and applies the offset. All results
 * pass through fromMicroseconds, so the range limit holds for every shape. Conversion to QDateTime
 * comes last, because it drops the microseconds.
 */
#include "guard_tour_feature/helpers/date_time_helper.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace gt {
namespace {

using std::chrono::microseconds;

// 100 million days either side of 1970: past this no server writes a time, and the microsecond
// count would soon overflow.
constexpr qint64 kLimitMs = 100'000'000LL * 86'400'000LL;

// The range is tested on the value divided by 1000, since multiplying the limit instead would
// bring the test close to the end of the 64-bit range.
std::optional<ServerDateTime> fromMicroseconds(qint64 value) {
  if (value / 1000 > kLimitMs || value / 1000 < -kLimitMs) return std::nullopt;
  return ServerDateTime{std::chrono::sys_time<microseconds>(microseconds(value))};
}

std::optional<ServerDateTime> utcOf(int year, int month, int day, int hour, int minute, int second, int microsecond,
                                    int offsetMinutes = 0) {
  const QDate date(year, month, day);
  const QTime time(hour, minute, second);
  // Patterns check only the digit counts, so a month 13, a 30 February or an hour 25 is refused
  // here.
  if (!date.isValid() || !time.isValid()) return std::nullopt;
  // The offset is subtracted because local time runs ahead of UTC when it is positive: 10:00 at
  // +02:00 is 120 minutes earlier, 08:00 UTC.
  const qint64 ms = QDateTime(date, time, QTimeZone::utc()).toMSecsSinceEpoch() - qint64(offsetMinutes) * 60'000;
  if (ms > kLimitMs || ms < -kLimitMs) return std::nullopt;
  return fromMicroseconds(ms * 1000 + microsecond);
}

std::optional<ServerDateTime> fromEpochDigits(const QString& text) {
  static const QRegularExpression digits(QStringLiteral(R"(^\d{10,13}$)"));
  if (!digits.match(text).hasMatch()) return std::nullopt;
  const qint64 value = text.toLongLong();
  // Only 13 digits count as milliseconds. 1700000000 has 10, so it is taken as seconds and becomes
  // 1700000000000 ms.
  const qint64 ms = text.size() == 13 ? value : value * 1000;
  return fromMicroseconds(ms * 1000);
}

// ISO-8601 as the server writes it, with or without separators; the zone belongs to the time.
std::optional<ServerDateTime> fromIso(const QString& text) {
  static const QRegularExpression iso(QStringLiteral(
      R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d)(?:[ T](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?( ?[zZ]| ?([-+])(\d\d)(?::?(\d\d))?)?)?$)"));
  const QRegularExpressionMatch match = iso.match(text);
  if (!match.hasMatch()) return std::nullopt;
  // The fraction to the microsecond; further digits are below what an instant here holds.
  const int microsecond = match.captured(7).left(6).leftJustified(6, QLatin1Char('0')).toInt();
  int offsetMinutes = 0;
  // Group 9 is the sign and is empty for "Z" or no zone, which leaves the offset 0. "-05:30" gives
  // (5 * 60 + 30) * -1 = -330 minutes.
  if (!match.captured(9).isEmpty()) {
    offsetMinutes = (match.captured(10).toInt() * 60 + match.captured(11).toInt()) * (match.captured(9) == u"-" ? -1 : 1);
  }
  return utcOf(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt(), match.captured(4).toInt(),
               match.captured(5).toInt(), match.captured(6).toInt(), microsecond, offsetMinutes);
}

// "M/d/yyyy h:mm:ss a" and "M/d/yyyy h:mm a".
std::optional<ServerDateTime> fromUsPattern(const QString& text) {
  static const QRegularExpression us(
      QStringLiteral(R"(^(\d{1,2})/(\d{1,2})/(\d{4}) (\d{1,2}):(\d{2})(?::(\d{2}))? ([AaPp][Mm])$)"));
  const QRegularExpressionMatch match = us.match(text);
  if (!match.hasMatch()) return std::nullopt;
  const int hour12 = match.captured(4).toInt();
  if (hour12 < 1 || hour12 > 12) return std::nullopt;
  const bool pm = match.captured(7).at(0).toLower() == QLatin1Char('p');
  // The remainder turns 12 into 0 before the half-day is added: 12 AM is 0, 12 PM is 12 and 3 PM
  // is 15.
  const int hour = hour12 % 12 + (pm ? 12 : 0);
  return utcOf(match.captured(3).toInt(), match.captured(1).toInt(), match.captured(2).toInt(), hour,
               match.captured(5).toInt(), match.captured(6).toInt(), 0);
}

// "yyyy-MM-dd HH:mm:ss" and "yyyy-MM-dd HH:mm:ss.SSS".
std::optional<ServerDateTime> fromDatabasePattern(const QString& text) {
  static const QRegularExpression plain(
      QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})(?:\.(\d{3}))?$)"));
  const QRegularExpressionMatch match = plain.match(text);
  if (!match.hasMatch()) return std::nullopt;
  // The three fraction digits are milliseconds, so ".123" becomes 123000 microseconds. An absent
  // fraction captures an empty text, which reads as 0.
  return utcOf(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt(),
               match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt(),
               match.captured(7).toInt() * 1000);
}

}  // namespace

QDateTime ServerDateTime::toUTC() const {
  // floor rounds towards the past on both sides of 1970: one microsecond before the epoch becomes
  // -1 ms, where a plain cast would give 0.
  return QDateTime::fromMSecsSinceEpoch(std::chrono::floor<std::chrono::milliseconds>(instant).time_since_epoch().count(),
                                        QTimeZone::utc())
      .toUTC();
}

QDateTime ServerDateTime::toLocalTime() const { return toUTC().toLocalTime(); }

std::optional<ServerDateTime> DateTimeHelper::parseServerDateTime(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  const QString trimmed = text->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  std::optional<ServerDateTime> parsed = fromEpochDigits(trimmed);

  static const QRegularExpression zoneAtEnd(QStringLiteral(R"([+-]\d{2}:?\d{2}$)"));
  if (!parsed) {
    QString withZone = trimmed;
    // A text without a zone gets "Z", which makes it UTC. Only this copy is changed: the readers
    // below get the trimmed text, as their patterns allow nothing after the time.
    if (!withZone.endsWith(QLatin1Char('Z')) && !zoneAtEnd.match(withZone).hasMatch()) withZone += QLatin1Char('Z');
    parsed = fromIso(withZone);
  }
  if (!parsed) parsed = fromUsPattern(trimmed);
  if (!parsed) parsed = fromDatabasePattern(trimmed);
  return parsed;
}

std::optional<QDateTime> DateTimeHelper::parseServerDateTimeToLocal(const std::optional<QString>& text) {
  const std::optional<ServerDateTime> parsed = parseServerDateTime(text);
  return parsed ? std::optional<QDateTime>(parsed->toLocalTime()) : std::nullopt;
}

}  // namespace gt
