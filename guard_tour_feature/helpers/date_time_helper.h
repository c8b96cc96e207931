#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace gt {

// Reads the date-time texts of the server's guard-tour tables, which arrive in several shapes.
class DateTimeHelper {
 public:
  // The instant in UTC, or none:
  // - 10 to 13 decimal digits: an epoch, milliseconds for 13 digits, seconds otherwise;
  // - ISO-8601 (4- to 6-digit year, "-" and ":" optional, a blank or "T" before the time, a
  //   fraction after "." or ","), read as UTC unless it ends with "Z" or a "+hh:mm" offset;
  // - "M/d/yyyy h:mm:ss a", "M/d/yyyy h:mm a", "yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd HH:mm:ss.SSS",
  //   read as UTC.
  // None, empty and blank texts give none.
  static std::optional<QDateTime> parseServerDateTime(const std::optional<QString>& text);
  // The same instant in local time.
  static std::optional<QDateTime> parseServerDateTimeToLocal(const std::optional<QString>& text);
};

}  // namespace gt
