#pragma once

#include <QDateTime>
#include <QString>

#include <chrono>
#include <compare>
#include <optional>

namespace gt {

// An instant as the server wrote it, to the microsecond. QDateTime holds milliseconds only: two
// times of one millisecond would compare equal, and ".123456" would read as ".123".
struct ServerDateTime {
  std::chrono::sys_time<std::chrono::microseconds> instant;

  qint64 microsecondsSinceEpoch() const { return instant.time_since_epoch().count(); }
  // The instant cut to the millisecond that QDateTime holds, in UTC or in local time. A
  // comparison with a QDateTime gives the same answer through either, since a QDateTime falls on
  // a whole millisecond.
  QDateTime toUTC() const;
  QDateTime toLocalTime() const;

  friend auto operator<=>(const ServerDateTime&, const ServerDateTime&) = default;
};

// Reads the date-time texts of the server's guard-tour tables, which arrive in several shapes.
class DateTimeHelper {
 public:
  // The instant, or none:
  // - 10 to 13 decimal digits: an epoch, milliseconds for 13 digits, seconds otherwise;
  // - ISO-8601 (4- to 6-digit year, "-" and ":" optional, a blank or "T" before the time, a
  //   fraction after "." or "," kept to the microsecond, digits past it dropped), read as UTC
  //   unless it ends with "Z" or a "+hh:mm" offset;
  // - "M/d/yyyy h:mm:ss a", "M/d/yyyy h:mm a", "yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd HH:mm:ss.SSS",
  //   read as UTC.
  // None, empty and blank texts give none, as does a time more than 100 million days from 1970.
  static std::optional<ServerDateTime> parseServerDateTime(const std::optional<QString>& text);
  // The same instant in local time, to the millisecond: what a screen shows of it.
  static std::optional<QDateTime> parseServerDateTimeToLocal(const std::optional<QString>& text);
};

}  // namespace gt
