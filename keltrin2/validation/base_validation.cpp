// The preparation of a validator and the holder look-up.

#include "keltrin2/validation/base_validation.h"

#include <QRegularExpression>

#include "keltrin2/database/current_location.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/model/ktr_door.h"
#include "keltrin2/model/row_values.h"
#include "keltrin2/validation/validation_log.h"
#include "keltrin2/validation/validation_sql.h"
#include "ktr_server_sync/helpers/conversion_helpers.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/reader_profile/reader_profile_model.h"
#include "ktr_server_sync/server/server_details.h"

namespace ktr {

Q_LOGGING_CATEGORY(lcValidation, "keltrin.app.validation")

namespace {

// The dates of a holder without any: start long ago, end far ahead.
const char* const kNoStart = "1900-01-01 00:00:00";
const char* const kNoEnd = "2199-01-01 00:00:00";

// A stored date as text; `absent` when the column is missing or NULL.
QString storedDate(const DbRow& row, const char* column, const char* absent) {
  return rows::isAbsent(row, s(column)) ? s(absent) : rows::textOf(row, s(column));
}

}  // namespace

void BaseValidation::prepare(const QString& rawBadgeData, qint64 userId, Mode mode) {
  sRawBadgeData = rawBadgeData;
  const qint64 readerId = ServerDetails::instance().getReaderId();
  iReaderID = readerId > 0 ? readerId : -1;
  iDoorID = mode == Mode::verification ? -1 : getCurrentDoorId();
  iUserID = userId;
}

void BaseValidation::processInitialValidations(const QString& rawBadgeData, const ReaderProfileModel& profile,
                                               bool bSearched) {
  wip = WiegandInputParser::create(rawBadgeData);
  uao = UserActivityObject();
  setBadgeNo(uao, *wip, rawBadgeData);

  DbRows rows;
  if (!bSearched || iUserID == -1) {
    if (sBadgeNo.isEmpty()) {
      if (iUserID != -1) rows = findUserRowFromUserId(QString::number(iUserID));
    } else if (profile.lookupUserByBadgeAndFacility()) {
      rows = findUserRowFromBadgeNumberAndFacilityCode(sBadgeNo, QString::number(wip->iResultFacilityCode()));
    } else if (profile.barcodeLookupField().isEmpty()) {
      rows = findUserRowFromBadgeNumber(sBadgeNo);
    } else {
      rows = findUserRowByBarcodeField(sBadgeNo, profile.barcodeLookupField());
    }
  } else {
    // A holder picked in a search is found by the badge the search showed, whatever the
    // profile's look-up.
    rows = sBadgeNo.isEmpty() ? findUserRowFromUserId(QString::number(iUserID)) : findUserRowFromBadgeNumber(sBadgeNo);
  }

  if (rows.isEmpty()) {
    setUserAsUnknown();
    return;
  }
  const DbRow row = rows.first();
  sInvalid = rows::textOf(row, s("invalid"));
  iUserID = rows::intOr(row, s("user_id"), -1);
  iBadgeID = rows::intOr(row, s("badge_id"), -1);

  const bool withTime = profile.verificationMethods().contains(QLatin1String("user_start_end_time"));
  const QString start = storedDate(row, "start_date", kNoStart);
  const QString end = storedDate(row, "end_date", kNoEnd);
  dStartDate = Conversion::getDateTime(start, s(kNoStart), withTime);
  dEndDate = Conversion::getDateTime(end, s(kNoEnd), withTime);
  // "No end date" is the stored calendar date 1900-01-01. Read as a moment in local time, that
  // date is 31 December 1899 west of UTC, so the date is taken from the stored text itself.
  endCalendarDate_ = Conversion::getDateTime(end, s(kNoEnd), false).date();
  dActivationDate = Conversion::getDateTime(storedDate(row, "activation_date", kNoStart), s(kNoStart), true);
  dExpirationDate = Conversion::getDateTime(storedDate(row, "expiration_date", kNoEnd), s(kNoEnd), true);

  setUAOFromResult(row, uao);
  if (iUserID > 0) uao.picture = database_helper::getUserImage(iUserID);
}

Mode BaseValidation::autoEntryExitMode(qint64 currentZoneId, const KTRDoor& door) {
  return currentZoneId != -1 && currentZoneId == door.z2id ? Mode::exit : Mode::entry;
}

void BaseValidation::setBadgeNo(UserActivityObject& record, const WiegandInputParser& parser, const QString& rawText) {
  const QString& decoded = parser.sBadgeNo();
  if (!decoded.isEmpty() && decoded != QLatin1String("-1")) {
    sBadgeNo = parser.sFormattedOutput().isEmpty() ? decoded : parser.sFormattedOutput();
  } else {
    sBadgeNo = rawText;
  }
  if (sBadgeNo.isEmpty() && !rawText.isEmpty()) {
    qCDebug(lcValidation).noquote() << s("setBadgeNo: Falling back to raw input of %1 characters").arg(rawText.size());
    sBadgeNo = rawText;
  }
  if (sBadgeNo.toLower() == QLatin1String("none")) sBadgeNo.clear();
  record.badgeNo = sBadgeNo;
}

void BaseValidation::setUserAsUnknown() {
  sInvalid.clear();
  iBadgeID = -1;
  uao.firstName = s("User");
  uao.lastName = s("Unknown");
  uao.userId = -1;
  uao.picture = QByteArray();
  uao.accessStatus = AccessStatus::unknownUser;
  qCDebug(lcValidation).noquote() << s("UNKNOWN USER: a badge number of %1 characters").arg(uao.badgeNo.size());
}

void BaseValidation::setUAOFromResult(const DbRow& row, UserActivityObject& record) {
  if (row.isEmpty()) {
    record.firstName = s("User");
    record.lastName = s("Unknown");
    return;
  }
  record.userId = rows::intOr(row, s("user_id"), -1);
  record.badgeId = rows::intOr(row, s("badge_id"), -1);
  record.firstName = rows::textOf(row, s("first_name"));
  record.lastName = rows::textOf(row, s("last_name"));
  record.employeeNo = rows::textOf(row, s("employee_no"));
  record.startDate = rows::textOf(row, s("start_date"));
  record.endDate = rows::textOf(row, s("end_date"));
  record.lastFormFieldResponse = rows::textOf(row, s("last_form_field_response"));
  record.pin = rows::textOf(row, s("pin"));
  // Absent counts as set: a user found by id without a badge is exempt from the PIN.
  record.bCreatedLocally = rows::intOr(row, s("created_locally"), 1) != 0;
  record.bPinExempt = rows::intOr(row, s("pin_exempt"), 1) != 0;
  bool isNumber = false;
  const qint64 gender = rows::textOf(row, s("gender")).toLongLong(&isNumber);
  record.gender = isNumber ? gender : -1;
  if (!record.bCreatedLocally) record.hostId = rows::intOr(row, s("host_id"), -1);
}

DbRows BaseValidation::findUserRowFromBadgeNumber(const QString& badgeNo) {
  return database_helper::performRawQuery(validation_sql::userByBadgeNumber(database_helper::getPartitionFilter()),
                                          {badgeNo});
}

DbRows BaseValidation::findUserRowFromBadgeNumberAndFacilityCode(const QString& badgeNo, const QString& facilityCode) {
  return database_helper::performRawQuery(
      validation_sql::userByBadgeNumberAndFacilityCode(database_helper::getPartitionFilter()), {badgeNo, facilityCode});
}

DbRows BaseValidation::findUserRowFromUserId(const QString& userId) {
  return database_helper::performRawQuery(validation_sql::userByUserId(database_helper::getPartitionFilter()),
                                          {userId});
}

DbRows BaseValidation::findUserRowByBarcodeField(const QString& value, const QString& column) {
  // The column name becomes SQL text: only a plain identifier may, and it is quoted as well.
  static const QRegularExpression identifier(s("^[a-zA-Z0-9_]+$"));
  if (!identifier.match(column).hasMatch()) {
    qCDebug(lcValidation).noquote() << s("Invalid field name in findUserRowByBarcodeField: $sFieldName");
    return {};
  }
  // Like the other look-ups, only a badge of a user of the chosen partition is a holder.
  return database_helper::performRawQuery(
      validation_sql::userByUsersColumn(quoteIdentifier(column), database_helper::getPartitionFilter()), {value});
}

}  // namespace ktr
