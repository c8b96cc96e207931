// The access counter with its daily reset, zone occupancy, facility codes and UDF expiry.

#include <chrono>
#include <stdexcept>

#include "keltrin2/common/clock.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/model/row_values.h"
#include "keltrin2/validation/base_validation.h"
#include "keltrin2/validation/validation_log.h"
#include "keltrin2/validation/validation_sql.h"
#include "keltrin2/validation/wall_clock.h"
#include "ktr_server_sync/helpers/conversion_helpers.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/logging/error_reporting_service.h"
#include "ktr_server_sync/server/activity_upload.h"

namespace ktr {
namespace {

// The present moment as the counters store it: the standard UTC text of the activities.
QString queueTimestampNow() {
  using namespace std::chrono;
  // The clock counts milliseconds and the queue format takes microseconds, hence the factor 1000;
  // the last three digits are therefore always zero.
  return ServerEnqueueRequests::formatQueueTimestamp(
      sys_time<microseconds>(microseconds(Clock::nowUtc().toMSecsSinceEpoch() * 1000)));
}

// A counter's last access. The counters this reader writes hold the standard UTC text; older
// ones hold "dd-MM-yyyy hh:mm:ss a", also in UTC.
std::optional<QDateTime> readLastAccess(const QString& text) {
  // The standard form is tried first and the older one only when it fails. Text that fits neither
  // comes back empty, and the daily reset then leaves the count as it is.
  if (auto moment = DateFormatExtension::getDateFormat().parse(text, Qt::UTC)) return moment;
  return Conversion::formatterStandard().parse(text, Qt::UTC);
}

// The counter and occupancy rules let a holder through when they cannot decide: the failure is
// reported instead.
void reportFailOpen(const std::exception& error, const QString& note) {
  qCDebug(lcValidation).noquote() << note + QString::fromUtf8(error.what());
  ErrorReportingService::instance().warning(error, std::nullopt, s("validation"), note.trimmed());
}

// A stored date of a UDF, in one of its two exact forms: a wall-clock time.
std::optional<QDateTime> readUdfDate(const QString& value) {
  static const DatePattern forms[] = {DatePattern(s("MM/dd/yyyy hh:mm:ss a")), DatePattern(s("yyyy-MM-dd HH:mm:ss"))};
  for (const DatePattern& form : forms) {
    // Formatting the parsed moment again and comparing it with the input enforces the exact form:
    // "1/2/2024 ..." would come back as "01/02/2024 ..." and is turned down. Case is ignored so
    // that "pm" and "PM" both pass.
    const std::optional<QDateTime> moment = wall_clock::read(form, value);
    // Exactly the form: nothing left over, every field at its full width.
    if (moment && form.format(*moment).compare(value, Qt::CaseInsensitive) == 0) return moment;
  }
  return std::nullopt;
}

}  // namespace

// The decision and the activity's counter text both resolve their row here, so they address the
// same counter. The result depends on the door, reader and zone ids, which must be set for the
// scan before either runs.
qint64 BaseValidation::counterPolyId(qint64 scope) const {
  return getPolyIdFromPolyTable(scope, iDoorID, iReaderID, iCurrentZoneID);
}

// Only reads: the write an allowed access needs is handed back to the caller, which can drop it if
// a later rule refuses. Without settings the default decision applies, allowed and with nothing to
// write.
BaseValidation::AccessCountDecision BaseValidation::decideUserAccessCount(qint64 userId, const QString& settingsText) {
  if (settingsText.isEmpty()) return {};
  try {
    // The rule's own word switches it; the settings' `enabled` is for the activity's text.
    const std::optional<UserAccessCountSettings> settings = UserAccessCountSettings::fromJson(settingsText);
    // Thrown to reach the handler below, so unreadable settings are reported and let the holder
    // through, just like a database failure.
    if (!settings) throw std::invalid_argument("the access-count settings are not a JSON object");
    const qint64 scope = settings->accessType;
    const qint64 polyId = counterPolyId(scope);
    const DbRows rows = database_helper::performRawQuery(validation_sql::accessCounter(), {userId, scope, polyId});
    // No counter for this user, scope and poly id yet: the id -1 makes writeAccessCount insert a
    // row instead of updating one.
    if (rows.isEmpty()) return {true, PendingAccessCount{-1, userId, scope, polyId, 1}};

    const DbRow& counter = rows.first();
    qint64 count = rows::intOr(counter, s("count"), 0);
    // The reset is tried only once the maximum is reached; a lower count simply carries on. With a
    // maximum of 3 and a stored 3, a due reset gives 0, the access is allowed and 1 is written;
    // without it the holder is refused and nothing is written.
    if (count >= settings->maxAccessCount) {
      count = checkAndResetUserAccessCount(*settings, count, rows::textOf(counter, s("last_timestamp")));
    }
    if (count >= settings->maxAccessCount) return {false, std::nullopt};
    return {true, PendingAccessCount{rows::intOr(counter, s("id"), -1), userId, scope, polyId, count + 1}};
  } catch (const std::exception& error) {
    reportFailOpen(error, s("Exception on checkUserAccessCount : "));
    return {};
  }
}

// Runs after the decision and catches its own failures, so a failed write loses one count but
// cannot turn a grant into a refusal or end the validation.
void BaseValidation::writeAccessCount(const PendingAccessCount& pending) {
  try {
    const QString now = queueTimestampNow();
    if (pending.counterId == -1) {
      const qint64 id = database_helper::insertRecord(
          s("user_access_count"), {{s("user_id"), QString::number(pending.userId)},
                                   {s("poly_table"), pending.scope},
                                   {s("poly_id"), pending.polyId},
                                   {s("count"), 1},
                                   {s("last_timestamp"), now},
                                   {s("updated_at"), now},
                                   {s("created_locally"), 1}});
      // No row was stored, so the log line below, which states that the access was counted, is
      // skipped.
      if (id <= 0) return;
    } else {
      database_helper::server().rawUpdate(validation_sql::accessCounterUpdate(),
                                          {pending.newCount, now, now, pending.counterId});
    }
    qCDebug(lcValidation).noquote() << s("Access counted: user %1, scope %2, poly id %3")
                                           .arg(pending.userId)
                                           .arg(pending.scope)
                                           .arg(pending.polyId);
  } catch (const std::exception& error) {
    // The access it counted stays allowed.
    reportFailOpen(error, s("Exception on checkUserAccessCount : "));
  }
}

// Decides and writes in one go, so the access is counted even if the caller refuses it afterwards.
bool BaseValidation::checkUserAccessCount(qint64 userId, const QString& settingsText) {
  const AccessCountDecision decision = decideUserAccessCount(userId, settingsText);
  if (decision.write) writeAccessCount(*decision.write);
  return decision.allowed;
}

qint64 BaseValidation::checkAndResetUserAccessCount(const UserAccessCountSettings& settings, qint64 count,
                                                    const QString& lastText) {
  if (!settings.allowCountReset) return count;
  const QDateTime now = Clock::now();
  // Before the reset hour, yesterday's count still holds. A counter without a last access is never
  // reset.
  if (lastText.isEmpty() || now.time().hour() < settings.countResetTime) return count;
  const std::optional<QDateTime> last = readLastAccess(lastText);
  if (!last) {
    qCDebug(lcValidation).noquote() << s("Exception on checkAndResetUserAccessCount : the last access does not read");
    return count;
  }
  // The reset hour is local time while the last access is UTC; QDateTime compares them as moments,
  // so no conversion is needed. A negative hour gives an invalid time, which the next check turns
  // into no reset.
  const QDateTime reset(now.date(), QTime(int(settings.countResetTime), 0), Qt::LocalTime);
  // With reset hour 6 and the time now 06:10, a last access at 05:59 local time gives 0, while one
  // at 06:05 keeps the count, so the reset takes effect once a day.
  if (reset.isValid() && now > reset && *last < reset) {
    qCDebug(lcValidation).noquote() << s("Access count reset at ") + now.toString(Qt::ISODate);
    return 0;
  }
  return count;
}

// Unlike the access rule, this has no handler, so a database failure reaches the caller. The count
// is what the table holds at the time of the call: the present access is included only if it was
// written before.
void BaseValidation::processUserAccessCountValidation(UserActivityObject& record, const QString& settingsText) {
  if (!record.bAccessAllowed || settingsText.isEmpty()) return;
  const std::optional<UserAccessCountSettings> settings = UserAccessCountSettings::fromJson(settingsText);
  if (!settings || !settings->enabled) return;
  const qint64 scope = settings->accessType;
  qint64 polyId = counterPolyId(scope);
  qint64 count = -1;
  const DbRows rows = database_helper::performRawQuery(validation_sql::accessCounter(), {iUserID, scope, polyId});
  if (!rows.isEmpty()) {
    polyId = rows::intOr(rows.first(), s("poly_id"), polyId);
    count = rows::intOr(rows.first(), s("count"), 0);
  }
  record.accessCountMessage = s("&poly_table=%1&poly_id=%2&count=%3").arg(scope).arg(polyId).arg(count);
}

bool BaseValidation::checkMaxZoneOccupancy(qint64 zoneId) {
  if (zoneId <= 0) return true;
  try {
    const DbRows rows = database_helper::performRawQuery(validation_sql::zoneMaxOccupancy(), {zoneId});
    bool isNumber = false;
    // Without a row the number flag stays false, so a missing zone, like a maximum that is not a
    // number, means no limit.
    const qint64 maximum = rows.isEmpty() ? 0 : rows::textOf(rows.first(), s("max_occupancy")).toLongLong(&isNumber);
    if (!isNumber || maximum <= 0) return true;
    const qint64 current = database_helper::getCountWithArgs(validation_sql::zoneOccupants(), {zoneId});
    qCDebug(lcValidation).noquote()
        << s("ZONE_MAX_OCCUPANCY_CHECK: ZoneID: %1, Max: %2, Current: %3").arg(zoneId).arg(maximum).arg(current);
    // The comparison is strict because one more person is about to enter: with a maximum of 10, 9
    // occupants allow and 10 refuse.
    return current < maximum;
  } catch (const std::exception& error) {
    reportFailOpen(error, s("Error checking zone max occupancy: "));
    return true;
  }
}

bool BaseValidation::checkFacilityCodes(qint64 facilityCode, const QString& methods) {
  static const QLatin1String kWord("facility_codes");
  const qsizetype word = methods.indexOf(kWord);
  if (facilityCode == -1 || word < 0) return true;
  const qsizetype open = methods.indexOf(QLatin1Char('('), word + kWord.size());
  const qsizetype close = open < 0 ? -1 : methods.indexOf(QLatin1Char(')'), open);
  if (close < 0) return true;
  // In "facility_codes(12;34)" the parentheses stand at 14 and 20, so five characters from 15 are
  // taken: "12;34". Empty parts are dropped, which makes "()" an empty list that allows every
  // code.
  const QStringList codes = methods.mid(open + 1, close - open - 1).split(QLatin1Char(';'), Qt::SkipEmptyParts);
  if (codes.isEmpty()) return true;
  const QString code = QString::number(facilityCode);
  for (const QString& item : codes) {
    // Compared as texts: "034" is not 34.
    if (item.trimmed().toLower() == code) return true;
  }
  return false;
}

std::optional<QString> BaseValidation::checkUdfExpiryFields(qint64 userId, const QString& udfIds) {
  QStringList ids;
  for (const QString& id : udfIds.split(QLatin1Char(';'))) {
    if (!id.trimmed().isEmpty()) ids << id.trimmed();
  }
  if (ids.isEmpty()) return std::nullopt;
  // The user id comes first, then one argument for each id, matching the count given to the query.
  // Ids that are not numbers are bound too and skipped only in the loop below.
  DbArgs arguments{userId};
  for (const QString& id : ids) arguments << id;
  const DbRows rows =
      database_helper::performRawQuery(validation_sql::udfValues(static_cast<int>(ids.size())), arguments);
  const QDateTime now = wall_clock::now();
  // Walks the ids rather than the rows, so the order of the setting, not that of the database,
  // decides which expired field is named.
  for (const QString& id : ids) {
    bool isNumber = false;
    const qint64 udfId = id.toLongLong(&isNumber);
    if (!isNumber) continue;
    const DbRow* found = nullptr;
    for (const DbRow& row : rows) {
      if (rows::intOr(row, s("udf_id"), -1) == udfId) {
        found = &row;
        break;
      }
    }
    if (!found) continue;
    const QString value = rows::textOf(*found, s("value"));
    if (value.isEmpty()) continue;
    const std::optional<QDateTime> moment = readUdfDate(value);
    // A date that cannot be read is logged and passed over; it does not count as expired.
    if (!moment) {
      qCDebug(lcValidation).noquote() << s("checkUdfExpiryFields: Failed to parse date value %1 of UDF %2").arg(value, id);
      continue;
    }
    // Both sides are wall-clock times, so they compare directly. A date equal to the present
    // moment has not passed yet.
    if (*moment < now) return rows::textOf(*found, s("name"));
  }
  return std::nullopt;
}

}  // namespace ktr
