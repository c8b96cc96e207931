// Time zones, their intervals and date ranges, the time rule and the holidays.

#include <array>
#include <stdexcept>

#include "keltrin2/database/database_helper.h"
#include "keltrin2/model/row_values.h"
#include "keltrin2/validation/base_validation.h"
#include "keltrin2/validation/validation_sql.h"
#include "keltrin2/validation/wall_clock.h"
#include "ktr_server_sync/helpers/conversion_helpers.h"
#include "ktr_server_sync/helpers/text_literal.h"

namespace ktr {
namespace {

// The interval column of a day, from a fixed English list whatever the locale.
QString weekdayColumn(const QDate& day) {
  static constexpr std::array kColumns = {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};
  return QString::fromLatin1(kColumns.at(static_cast<std::size_t>(day.dayOfWeek() - 1)));
}

// A schedule or holiday time as stored ("yyyy-MM-dd HH:mm:ss"), a wall-clock time. One that does
// not read ends the validation: a schedule that cannot be read must not decide.
QDateTime readStoredTime(const QString& text) {
  QString error;
  const std::optional<QDateTime> moment = wall_clock::read(Conversion::formatterStandard(), text.trimmed(), &error);
  if (!moment) throw std::runtime_error("A schedule time does not read: " + error.toStdString());
  return *moment;
}

// `day` at the time of day of a stored interval time.
QDateTime intervalOn(const QDate& day, const QString& text) { return wall_clock::at(day, readStoredTime(text).time()); }

bool isSet(const DbRow& row, const QString& column) { return rows::intOr(row, column, 0) == 1; }

// `moment` moved to `year`; 29 February becomes the 28th in a year without it.
QDateTime inYear(const QDateTime& moment, int year) {
  return wall_clock::at(moment.date().addYears(year - moment.date().year()), moment.time());
}

}  // namespace

TimeZoneValidationResult BaseValidation::validateTimezone(const QString& sql, const DbArgs& arguments,
                                                          bool checkWarnings) {
  TimeZoneValidationResult result;
  const QDateTime now = wall_clock::now();
  const QString today = weekdayColumn(now.date());
  const DbRows rows = database_helper::performRawQuery(sql, arguments);
  for (const DbRow& row : rows) {
    if (rows::textOf(row, s("tzname")).isEmpty()) {  // a permission without a time zone
      result.isAllowed = true;
      continue;
    }
    if (!isSet(row, today)) continue;
    const QDateTime start = intervalOn(now.date(), rows::textOf(row, s("start_time")));
    const QDateTime end = intervalOn(now.date(), rows::textOf(row, s("end_time")));
    // Each row is tested against its own date range: a range of another row of the time zone
    // that holds today does not open this one.
    const bool withDateRanges = isSet(row, s("enable_date_ranges"));
    bool inDateRange = false;
    if (withDateRanges) {
      const QString rangeStart = rows::textOf(row, s("start_date"));
      const QString rangeEnd = rows::textOf(row, s("end_date"));
      if (!rangeStart.isEmpty() && !rangeEnd.isEmpty()) {
        inDateRange = now >= readStoredTime(rangeStart) && now <= readStoredTime(rangeEnd);
      }
    }
    if (now < start || now > end) continue;
    if (withDateRanges && !inDateRange) continue;
    result.isAllowed = true;
    if (!checkWarnings) continue;
    if (isSet(row, s("issues_warning"))) {
      result.hasWarning = true;
      result.warningMessage = rows::textOf(row, s("warning_message"));
    }
    break;
  }
  return result;
}

TimeZoneValidationResult BaseValidation::userHasGroupWithPermissionToReaderAtThisTime(qint64 userId, qint64 readerId) {
  return validateTimezone(validation_sql::userGroupReaderTimes(), {userId, readerId});
}

TimeZoneValidationResult BaseValidation::vehicleHasGroupWithPermissionToReaderAtThisTime(qint64 vehicleId,
                                                                                         qint64 readerId) {
  try {
    return validateTimezone(validation_sql::vehicleGroupReaderTimes(), {vehicleId, readerId});
  } catch (const DatabaseException& error) {
    if (!isMissingVehicleGroups(error)) throw;
    return {};
  }
}

TimeZoneValidationResult BaseValidation::userHasGroupWithPermissionToZoneAtThisTime(qint64 userId, qint64 zoneId) {
  return validateTimezone(validation_sql::userGroupZoneTimes(), {userId, zoneId});
}

TimeZoneValidationResult BaseValidation::userHasPermissionToZoneAtThisTime(qint64 userId, qint64 zoneId) {
  return validateTimezone(validation_sql::userZoneTimes(), {userId, zoneId});
}

bool BaseValidation::userHasPermissionAtThisTime(qint64 userId) {
  return validateTimezone(validation_sql::userOwnTimes(), {userId}, false).isAllowed;
}

QDateTime BaseValidation::parseIntervalTimeToday(const QString& text, const QDate& day) {
  return QDateTime(day, readStoredTime(text).time(), Qt::LocalTime);
}

void BaseValidation::applyTimeRule(const QString& methods, Mode mode, qint64 vehicleId) {
  const auto has = [&methods](const char* word) { return methods.contains(QLatin1String(word)); };
  bool& allowed = uao.bAccessAllowed;
  uao.timeZoneValidationResult = TimeZoneValidationResult();
  // Without a rule that names a schedule, any time is allowed.
  allowed = true;
  const auto take = [&](const TimeZoneValidationResult& result) {
    uao.timeZoneValidationResult = result;
    allowed = result.isAllowed;
  };
  // A vehicle's only schedules are those of its groups' reader rights (door_reader): the reader,
  // zone and own schedules are a person's, which a vehicle does not have.
  if (vehicleId != -1) {
    if (has("door_reader")) {
      take(vehicleHasGroupWithPermissionToReaderAtThisTime(vehicleId, getReaderFromDoorAndMode(mode, iDoorID)));
    }
    return;
  }
  bool readerChecked = false;
  if (has("readers")) {
    take(userHasGroupWithPermissionToReaderAtThisTime(iUserID, iReaderID));
    readerChecked = true;
  }
  if (has("door_reader")) {
    take(userHasGroupWithPermissionToReaderAtThisTime(iUserID, getReaderFromDoorAndMode(mode, iDoorID)));
    readerChecked = true;
  }
  // The zone schedules are those of the zone the holder is in (iCurrentZoneID).
  if ((!readerChecked || !allowed) && has("zones")) {
    take(userHasGroupWithPermissionToZoneAtThisTime(iUserID, iCurrentZoneID));
    if (!allowed) take(userHasPermissionToZoneAtThisTime(iUserID, iCurrentZoneID));
  }
  // The user's own schedules can still allow; the record keeps the result of the permission.
  if (!allowed) allowed = userHasPermissionAtThisTime(iUserID);
}

bool BaseValidation::userHasHoliday(qint64 userId) {
  const QDateTime now = wall_clock::now();
  const DbRows rows = database_helper::performRawQuery(validation_sql::userHolidays(), {userId});
  for (const DbRow& row : rows) {
    const QDateTime start = readStoredTime(rows::textOf(row, s("start_date")));
    const QDateTime end = readStoredTime(rows::textOf(row, s("end_date")));
    bool inHoliday = false;
    if (isSet(row, s("repeat_yearly"))) {
      const QDateTime thisStart = inYear(start, now.date().year());
      const QDateTime thisEnd = inYear(end, now.date().year());
      if (thisEnd >= thisStart) {
        inHoliday = now > thisStart && now < thisEnd;
      } else {
        // Across New Year: the holiday that began last year, and the one that ends next year.
        inHoliday = (now > thisStart.addYears(-1) && now < thisEnd) || (now > thisStart && now < thisEnd.addYears(1));
      }
    } else {
      inHoliday = now > start && now < end;
    }
    if (!inHoliday) continue;

    const QString intervalStart = rows::textOf(row, s("start_time"));
    const QString intervalEnd = rows::textOf(row, s("end_time"));
    if (!intervalStart.isEmpty() && !intervalEnd.isEmpty() &&
        !DateTimeExtension::isBetween(now, intervalOn(now.date(), intervalStart), intervalOn(now.date(), intervalEnd))) {
      bOutsideHolidayInterval = true;
      return false;
    }
    return true;
  }
  return false;
}

}  // namespace ktr
