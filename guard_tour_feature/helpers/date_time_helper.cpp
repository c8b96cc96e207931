#include "guard_tour_feature/helpers/date_time_helper.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace gt {
namespace {

std::optional<QDateTime> utcOf(int year, int month, int day, int hour, int minute, int second, int millisecond) {
  const QDate date(year, month, day);
  const QTime time(hour, minute, second, millisecond);
  if (!date.isValid() || !time.isValid()) return std::nullopt;
  return QDateTime(date, time, QTimeZone::utc());
}

std::optional<QDateTime> fromEpochDigits(const QString& text) {
  static const QRegularExpression digits(QStringLiteral(R"(^\d{10,13}$)"));
  if (!digits.match(text).hasMatch()) return std::nullopt;
  const qint64 value = text.toLongLong();
  const qint64 ms = text.size() == 13 ? value : value * 1000;
  return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
}

// ISO-8601 as the server writes it, with or without separators; the zone belongs to the time.
std::optional<QDateTime> fromIso(const QString& text) {
  static const QRegularExpression iso(QStringLiteral(
      R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d)(?:[ T](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?( ?[zZ]| ?([-+])(\d\d)(?::?(\d\d))?)?)?$)"));
  const QRegularExpressionMatch match = iso.match(text);
  if (!match.hasMatch()) return std::nullopt;
  const int millisecond = match.captured(7).isEmpty() ? 0 : match.captured(7).left(3).leftJustified(3, QLatin1Char('0')).toInt();
  std::optional<QDateTime> local = utcOf(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt(),
                                         match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt(),
                                         millisecond);
  if (!local) return std::nullopt;
  if (!match.captured(9).isEmpty()) {
    const int offsetMinutes = match.captured(10).toInt() * 60 + match.captured(11).toInt();
    const int sign = match.captured(9) == u"-" ? -1 : 1;
    local = local->addSecs(-sign * offsetMinutes * 60);
  }
  return local;
}

// "M/d/yyyy h:mm:ss a" and "M/d/yyyy h:mm a".
std::optional<QDateTime> fromUsPattern(const QString& text) {
  static const QRegularExpression us(
      QStringLiteral(R"(^(\d{1,2})/(\d{1,2})/(\d{4}) (\d{1,2}):(\d{2})(?::(\d{2}))? ([AaPp][Mm])$)"));
  const QRegularExpressionMatch match = us.match(text);
  if (!match.hasMatch()) return std::nullopt;
  const int hour12 = match.captured(4).toInt();
  if (hour12 < 1 || hour12 > 12) return std::nullopt;
  const bool pm = match.captured(7).at(0).toLower() == QLatin1Char('p');
  const int hour = hour12 % 12 + (pm ? 12 : 0);
  return utcOf(match.captured(3).toInt(), match.captured(1).toInt(), match.captured(2).toInt(), hour,
               match.captured(5).toInt(), match.captured(6).toInt(), 0);
}

// "yyyy-MM-dd HH:mm:ss" and "yyyy-MM-dd HH:mm:ss.SSS".
std::optional<QDateTime> fromDatabasePattern(const QString& text) {
  static const QRegularExpression plain(
      QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})(?:\.(\d{3}))?$)"));
  const QRegularExpressionMatch match = plain.match(text);
  if (!match.hasMatch()) return std::nullopt;
  return utcOf(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt(),
               match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt(),
               match.captured(7).toInt());
}

}  // namespace

std::optional<QDateTime> DateTimeHelper::parseServerDateTime(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  const QString trimmed = text->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  std::optional<QDateTime> parsed = fromEpochDigits(trimmed);

  static const QRegularExpression zoneAtEnd(QStringLiteral(R"([+-]\d{2}:?\d{2}$)"));
  if (!parsed) {
    QString withZone = trimmed;
    if (!withZone.endsWith(QLatin1Char('Z')) && !zoneAtEnd.match(withZone).hasMatch()) withZone += QLatin1Char('Z');
    parsed = fromIso(withZone);
  }
  if (!parsed) parsed = fromUsPattern(trimmed);
  if (!parsed) parsed = fromDatabasePattern(trimmed);
  if (parsed) return parsed->toUTC();
  return std::nullopt;
}

std::optional<QDateTime> DateTimeHelper::parseServerDateTimeToLocal(const std::optional<QString>& text) {
  const std::optional<QDateTime> utc = parseServerDateTime(text);
  return utc ? std::optional<QDateTime>(utc->toLocalTime()) : std::nullopt;
}

}  // namespace gt
