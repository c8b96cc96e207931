// The access rules in their fixed order, the permission queries and the check-date warning.

#include <QRandomGenerator>

#include "keltrin2/common/clock.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/validation/base_validation.h"
#include "keltrin2/validation/validation_log.h"
#include "keltrin2/validation/validation_sql.h"
#include "keltrin2/validation/wall_clock.h"
#include "ktr_server_sync/helpers/conversion_helpers.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/logging/error_reporting_service.h"
#include "ktr_server_sync/reader_profile/reader_profile_model.h"

namespace ktr {
namespace {

// A result without a number counts as 0, which the permission queries below take as a refusal.
qint64 countMatching(const QString& sql, const DbArgs& arguments) {
  return DatabaseInterface::firstIntValue(database_helper::performRawQuery(sql, arguments)).value_or(0);
}

// "Now" for the SQL date functions, from the application's clock: memberships are stored in UTC.
QString nowForSql() { return Conversion::formatterStandard().format(Clock::nowUtc()); }

// A database without the vehicle group table grants no vehicle anything instead of ending the scan
// with an exception; other database errors still reach the caller.
qint64 vehicleCountOf(const QString& sql, const DbArgs& arguments) {
  try {
    return countMatching(sql, arguments);
  } catch (const DatabaseException& error) {
    if (!BaseValidation::isMissingVehicleGroups(error)) throw;
    return 0;
  }
}

}  // namespace

// Leaves its verdict in uao.bAccessAllowed and the cause in uao.accessStatus;
// finishPermissionCheck() reads both afterwards. The rules are switched on by finding words
// anywhere in `methods`, so a new word must not contain an existing one: "door_readers" would
// switch on both "readers" and "door_reader".
void BaseValidation::verifyUserPermission(const QString& methods, Mode mode, qint64 facilityCode,
                                          const ReaderProfileModel& profile, const QString& accessCountSettings,
                                          PermissionOptions options) {
  // A vehicle id of -1 means a person is being checked; several rules below apply to persons only.
  const bool person = options.iVehicleId == -1;
  const auto has = [&methods](const char* word) { return methods.contains(QLatin1String(word)); };
  // A reference, not a copy: helpers that write uao.bAccessAllowed change the verdict tested here.
  bool& allowed = uao.bAccessAllowed;
  const auto refuse = [this](AccessStatus status) {
    uao.bAccessAllowed = false;
    uao.accessStatus = status;
  };

  // 1 to 6 always run in turn; each refusal ends the rules.
  if (profile.enableRandomChallenge() && profile.randomChallengePct() > 0 &&
      QRandomGenerator::global()->bounded(100) < profile.randomChallengePct()) {
    // The draw is 0 to 99, so a percentage of 25 refuses on 0 to 24, and 100 refuses every time.
    refuse(AccessStatus::deniedOnRandomChallenge);
    return;
  }
  // A scan without a door is refused unless it is a verification. No status is set, so the earlier
  // one stays.
  if (iDoorID == -1 && !options.verificationValidation) {
    allowed = false;
    return;
  }
  if (!sInvalid.isEmpty()) {
    // The text is kept as the reason because the result colours for customInvalidBadge are looked
    // up by it.
    uao.invalidReason = sInvalid;
    refuse(AccessStatus::customInvalidBadge);
    return;
  }
  if (sBadgeNo.isEmpty() && profile.requireValidBadgeForAccess()) {
    refuse(AccessStatus::invalidBadge);
    return;
  }
  // checkValidityDates() has already set the verdict and the status when it returns false.
  if (person && !checkValidityDates(methods)) return;
  if (options.iVehicleTypeId > 0) {
    // The right belongs to the user iUserID, not to the vehicle, and is asked for only when a
    // vehicle type above 0 is given.
    allowed = userHasPermissionForVehicleType(iUserID, options.iVehicleTypeId);
    if (!allowed) {
      uao.accessStatus = AccessStatus::noVehiclePermission;
      return;
    }
  }

  // 7 always sets the verdict; from 8 on each rule runs only while it allows, and the first
  // that refuses leaves its status. Zone rights are a person's (groups_users, users_zones): a
  // vehicle has none to look up, and its driver's are checked at the driver's read.
  if (!has("zones") || !person) {
    // Must be set outright: for a vehicle without a type, no earlier rule has set the verdict to
    // true.
    allowed = true;
  } else {
    allowed = userHasPermissionForZone(iUserID, uao.zoneId);
    if (!allowed) uao.accessStatus = AccessStatus::deniedToZone;
  }

  // Chooses, for both reader rules below, the queries that also weigh the membership's activation
  // and expiration against the current time.
  const bool activeMembershipsOnly = has("group_user_expiration_date");
  if (allowed && person && has("readers")) {
    allowed = activeMembershipsOnly ? userHasPermissionForReaderAndGroupsUsersActivationExpiration(iUserID, iReaderID)
                                    : userHasPermissionForReader(iUserID, iReaderID);
    if (!allowed) uao.accessStatus = AccessStatus::deniedToReader;
  }

  if (allowed && has("door_reader")) {
    // For entry and exit, a person is checked against the reader assigned to the door for that
    // direction. If iReaderID is 3 and the door's entry reader is 12, an entry asks for permission
    // on 12.
    const qint64 reader =
        mode == Mode::verification || mode == Mode::muster ? iReaderID : getReaderFromDoorAndMode(mode, iDoorID);
    if (person) {
      allowed = activeMembershipsOnly ? userHasPermissionForReaderAndGroupsUsersActivationExpiration(iUserID, reader)
                                      : userHasPermissionForReader(iUserID, reader);
    } else {
      // A vehicle's permission is for this reader itself.
      allowed = activeMembershipsOnly
                    ? vehicleHasPermissionForReaderAndGroupsVehiclesActivationExpiration(options.iVehicleId, iReaderID)
                    : vehicleHasPermissionForReader(options.iVehicleId, iReaderID);
    }
    if (!allowed) uao.accessStatus = AccessStatus::deniedToReader;
  }

  if (allowed && has("holidays")) {
    // Cleared before the look-up, so a value left by an earlier check cannot waive the time rule
    // below.
    bOutsideHolidayInterval = false;
    allowed = !userHasHoliday(iUserID);
    if (!allowed) uao.accessStatus = AccessStatus::notAllowedOnHolidays;
  }

  if (allowed) {
    if (!has("times") || bOutsideHolidayInterval) {
      // Outside a holiday's own interval the time rule is waived for this scan.
      bOutsideHolidayInterval = false;
    } else {
      // The verdict comes back through uao.bAccessAllowed, which is why `allowed` is tested again
      // right after the call.
      applyTimeRule(methods, mode, options.iVehicleId);
      if (!allowed) {
        uao.accessStatus = AccessStatus::notAtThisTime;
      } else if (has("time_warnings") && uao.timeZoneValidationResult && uao.timeZoneValidationResult->hasWarning) {
        // Taken only when access is allowed. A message set here also keeps finishPermissionCheck()
        // from looking for a check-date warning.
        uao.checkDateMessage = uao.timeZoneValidationResult->warningMessage;
      }
    }
  }

  if (allowed) {
    // Needs no word in `methods` at this point; the helper receives the methods itself. The status
    // of a refusal matters later, as finishPermissionCheck() turns such a holder into an unknown
    // user.
    bFacilityCodeValid = checkFacilityCodes(facilityCode, methods);
    if (!bFacilityCodeValid) refuse(AccessStatus::invalidFacilityCode);
  }

  if (allowed && has("check_date")) {
    allowed = !userHasHoliday(iUserID);
    if (!allowed) uao.accessStatus = AccessStatus::notAllowedOnHolidays;
  }

  if (allowed && person && has("zone_max_occupancy")) {
    allowed = checkMaxZoneOccupancy(uao.zoneId);
    if (!allowed) uao.accessStatus = AccessStatus::maximumOccupancyReached;
  }

  // The access is counted only once every rule has let it through: a holder refused by the UDF
  // rule below has not used up one of the day's accesses.
  std::optional<PendingAccessCount> countedAccess;
  if (allowed && has("user_access_count")) {
    // Only decides: the write it asks for is held back until the UDF rule has passed.
    const AccessCountDecision decision = decideUserAccessCount(iUserID, accessCountSettings);
    allowed = decision.allowed;
    countedAccess = decision.write;
    if (!allowed) uao.accessStatus = AccessStatus::exceededAccessLimit;
  }

  if (allowed) {
    // Switched on by this setting alone, whatever `methods` says.
    const QString udfIds = ReaderProfileModel::safeGetString(s("check_udf_expiry_fields"));
    if (!udfIds.isEmpty()) {
      if (const std::optional<QString> expired = checkUdfExpiryFields(iUserID, udfIds)) {
        // If the check returns "Licence", the reason becomes "Licence Expired".
        uao.invalidReason = *expired + s(" Expired");
        refuse(AccessStatus::udfFieldExpired);
        return;
      }
    }
  }

  // A UDF refusal has returned before this point, so its access is not written. Whether to write
  // depends on the decision carrying a write, not on `allowed`.
  if (countedAccess) writeAccessCount(*countedAccess);
  // Granted is set last, so a refusal keeps the status of the rule that made it.
  if (allowed) uao.accessStatus = AccessStatus::accessGranted;
}

// Call after verifyUserPermission(), whose verdict it reads. The check-date warning only adds a
// message; its result is ignored and access stays granted.
void BaseValidation::finishPermissionCheck(const ReaderProfileModel& profile, const QString& methods) {
  if (uao.bAccessAllowed) {
    if (uao.checkDateMessage.trimmed().isEmpty()) processCheckDateValidation(profile, methods);
  } else if (uao.accessStatus == AccessStatus::invalidFacilityCode) {
    // A badge of another facility is not one of this site's.
    setUserAsUnknown();
  }
}

// Sets the verdict itself, true included, and returns it. The user's dates come before the badge's
// and the scanned card's, so the earliest failing check gives the status.
bool BaseValidation::checkValidityDates(const QString& methods) {
  const auto refuse = [this](AccessStatus status) {
    uao.bAccessAllowed = false;
    uao.accessStatus = status;
    return false;
  };
  const QDateTime now = Clock::now();
  const QDate today = now.date();
  if (methods.contains(QLatin1String("user_start_end_date"))) {
    const bool asMoments = methods.contains(QLatin1String("user_start_end_time"));
    // By days, the start day counts in full: with a start of 10 March 15:00, a scan at 09:00 that
    // day passes. With "user_start_end_time" it is refused until after 15:00.
    if (!(asMoments ? now > dStartDate : today >= dStartDate.date())) return refuse(AccessStatus::beforeStartDate);
    // An end date of 1 January 1900 stands for no end. By days, the end day itself is still
    // allowed.
    if (endCalendarDate_ != QDate(1900, 1, 1) && !(asMoments ? now < dEndDate : today <= dEndDate.date())) {
      return refuse(AccessStatus::afterEndDate);
    }
  }
  if (methods.contains(QLatin1String("badge_activation_expiration_date"))) {
    // Badge dates are compared to the moment, and a scan exactly on either limit passes.
    if (now < dActivationDate) return refuse(AccessStatus::inactiveBadge);
    if (now > dExpirationDate) return refuse(AccessStatus::badgeExpired);
  }
  if (ReaderProfileModel::safeGetBool(s("validate_scanned_ids")) && uao.idExpirationDate &&
      !uao.idExpirationDate->isEmpty()) {
    // A date that cannot be read does not refuse, and a card that expires today is still accepted.
    const std::optional<QDateTime> expiry = Conversion::tryParseFlexibleDate(*uao.idExpirationDate);
    if (expiry && expiry->date() < today) return refuse(AccessStatus::idCardExpired);
  }
  uao.bAccessAllowed = true;
  return true;
}

// --- permissions --------------------------------------------------------------------------

bool BaseValidation::isMissingVehicleGroups(const DatabaseException& error) {
  // Recognised by the text of the database error, so the table name here must match the one in the
  // vehicle queries.
  if (!error.message().contains(QLatin1String("no such table: groups_vehicles"))) return false;
  // Said once per process, not once per scan.
  static bool noted = false;
  if (!noted) {
    noted = true;
    qCWarning(lcValidation).noquote() << s("Vehicle group permissions are not in this database: ") + error.message();
  }
  return true;
}

bool BaseValidation::userHasPermissionForZone(qint64 userId, qint64 zoneId) {
  // A zone missing from the database is refused before any rights are looked up.
  if (countMatching(validation_sql::zoneExists(), {zoneId}) == 0) return false;
  return countMatching(validation_sql::zonePermission(), {userId, zoneId, userId, zoneId}) > 0;
}

bool BaseValidation::userHasPermissionForReader(qint64 userId, qint64 readerId) {
  return countMatching(validation_sql::readerPermission(), {userId, readerId}) > 0;
}

bool BaseValidation::userHasPermissionForReaderAndGroupsUsersActivationExpiration(qint64 userId, qint64 readerId) {
  const QString now = nowForSql();
  // Both time limits get the same `now`, read once, so they are judged at one instant. The order
  // of the arguments must fit the statement.
  return countMatching(validation_sql::readerPermissionOfActiveMemberships(), {userId, readerId, now, now}) > 0;
}

bool BaseValidation::userHasPermissionForVehicleType(qint64 userId, qint64 vehicleTypeId) {
  return countMatching(validation_sql::vehicleTypePermission(), {userId, vehicleTypeId}) > 0;
}

bool BaseValidation::vehicleHasPermissionForReader(qint64 vehicleId, qint64 readerId) {
  return vehicleCountOf(validation_sql::vehicleReaderPermission(), {vehicleId, readerId}) > 0;
}

bool BaseValidation::vehicleHasPermissionForReaderAndGroupsVehiclesActivationExpiration(qint64 vehicleId,
                                                                                       qint64 readerId) {
  // Passes through vehicleCountOf(), so a missing group table means no permission here too.
  const QString now = nowForSql();
  return vehicleCountOf(validation_sql::vehicleReaderPermissionOfActiveMemberships(), {vehicleId, readerId, now, now}) >
         0;
}

qint64 BaseValidation::getReaderFromDoorAndMode(Mode mode, qint64 doorId) {
  qint64 reader = 0;
  if (mode == Mode::entry) {
    reader = database_helper::getExternalReadersForDoor(doorId).entryReaderId;
  } else if (mode == Mode::exit) {
    reader = database_helper::getExternalReadersForDoor(doorId).exitReaderId;
  } else {
    qCDebug(lcValidation).noquote() << s("getReaderFromDoorAndMode - Exception on DB query");
  }
  // An id of 0 or below becomes -1, the same answer as for modes other than entry and exit.
  return reader > 0 ? reader : -1;
}

ValidationConfig BaseValidation::getValidationConfig(const ReaderProfileModel& profile) {
  // An interval of -1 becomes 0; other values, such as 15, pass unchanged.
  const auto minutes = [](qint64 value) { return value == -1 ? 0 : value; };
  // Filled by position: neighbouring values of the same type could be swapped without an error, so
  // keep the order of the fields in ValidationConfig.
  return {profile.verificationMethods(),
          profile.userAccessCountValidationSettings(),
          profile.antiPassBackEnabled(),
          profile.softAntiPassBackEnabled(),
          profile.antiPassBackIgnoreExit(),
          profile.statusAntiPassBack(),
          profile.statusSoftAntiPassBack(),
          minutes(profile.softAntiPassBackInterval()),
          minutes(profile.hardAntiPassBackInterval())};
}

// --- the check-date warning ---------------------------------------------------------------

bool BaseValidation::processCheckDateValidation(const ReaderProfileModel& profile, const QString& methods) {
  // The same "check_date" word also switches on a holiday rule in verifyUserPermission().
  if (methods.isEmpty() || !methods.contains(QLatin1String("check_date")) || profile.checkDateField().isEmpty()) {
    return false;
  }
  return userWarningCheckDate(profile.checkDateMessage(), profile.checkDateField());
}

bool BaseValidation::userWarningCheckDate(const QString& message, const QString& field) {
  // "Expiry (UDF12)" names UDF 12.
  const qsizetype from = field.indexOf(QLatin1Char('(')) + 1;
  // For "Expiry (UDF12)", 14 characters long, `from` is 8 and the length 5, giving "UDF12" and
  // then "12". The last character is always dropped as the closing bracket.
  const QString udfId = field.mid(from, qMax<qsizetype>(0, field.size() - 1 - from)).remove(s("UDF"));
  const DbRows rows = database_helper::performRawQuery(validation_sql::userUdfValue(), {iUserID, udfId});
  const QString value = rows.isEmpty() ? QString() : rows.first().value(s("value")).toString();
  // A user without a value for this UDF gets no warning.
  if (value.isEmpty()) return false;

  static const DatePattern pattern(s("MM/dd/yyyy hh:mm:ss a"));
  const std::optional<QDateTime> moment = wall_clock::read(pattern, value);
  if (!moment) {
    // An unreadable date is reported and gives no warning; the access already granted is not
    // touched.
    ErrorReportingService::instance().warning(ReportedError(s("The UDF %1 does not hold a date").arg(udfId)),
                                              std::nullopt, s("validation"), s("UDF warning field date parse failed"));
    return false;
  }
  // From less than a minute before that moment on (whole minutes, truncated toward zero).
  if ((wall_clock::now().toMSecsSinceEpoch() - moment->toMSecsSinceEpoch()) / 60000 < 0) return false;
  // At 59 seconds before the moment the division gives 0 and the warning shows; at 61 seconds
  // before it gives -1 and does not. Afterwards there is no upper limit.
  uao.checkDateMessage = message;
  return true;
}

}  // namespace ktr
