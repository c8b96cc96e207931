// The checks around the access rules: anti-passback, the PIN need, door and vehicle tags, the
// operator's own badge, the reader's position and the fingerprint templates.

#include <QLocale>

#include <algorithm>
#include <stdexcept>

#include "keltrin2/common/clock.h"
#include "keltrin2/database/current_location.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/helpers/location/location_helper.h"
#include "keltrin2/model/ktr_door.h"
#include "keltrin2/model/login_user_model.h"
#include "keltrin2/model/row_values.h"
#include "keltrin2/sounds/validation_sounds.h"
#include "keltrin2/streams/app_streams.h"
#include "keltrin2/validation/base_validation.h"
#include "keltrin2/validation/validation_log.h"
#include "keltrin2/validation/validation_sql.h"
#include "keltrin2/validation/validation_utils.h"
#include "ktr_server_sync/helpers/conversion_helpers.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/reader_profile/reader_profile_model.h"
#include "ktr_server_sync/server/activity_upload.h"
#include "ktr_server_sync/server/server_requests.h"

namespace ktr {

// --- anti-passback ------------------------------------------------------------------------

bool BaseValidation::processAntiPassBackValidation(UserActivityObject& record, const ValidationConfig& config,
                                                   const QString& lastActivity, bool inZone) {
  // Matters only together with antiPassBackIgnoreExit, which lets a hard violation through in a
  // zone marked as outside.
  const bool outside = database_helper::getZoneOutside(record.zoneId);
  bool hard = config.antiPassBackEnabled;
  // With a positive interval the hard rule lapses with time: at 15 minutes, a zone change 10
  // minutes ago still blocks and one 20 minutes ago does not. An interval of zero sets no time
  // limit, and inZone alone then decides below.
  if (hard && config.hardAntiPassBackInterval > 0) {
    hard = checkAntiPassBackTimeInterval(true, inZone, lastActivity, config.hardAntiPassBackInterval);
  }
  // Without an interval the soft rule follows inZone; with one, the last zone change must also be
  // recent enough.
  const bool soft = config.softAntiPassBackEnabled &&
                    (config.softAntiPassBackInterval > 0
                         ? checkAntiPassBackTimeInterval(true, inZone, lastActivity, config.softAntiPassBackInterval)
                         : inZone);

  // Soft outranks hard: when both apply, the passage is granted with a warning and not refused.
  // When neither applies the record stays untouched, so a refusal set earlier still stands
  // although this returns true.
  if (!hard || soft || (outside && config.antiPassBackIgnoreExit) || !inZone) {
    if (soft) {
      // A grant with a warning.
      record.bAccessAllowed = true;
      // Only the grant and the message change here; accessStatus keeps its earlier value, so the
      // warning shows in the text alone.
      record.checkDateMessage =
          config.statusSoftAntiPassBack.isEmpty() ? getText(AccessStatus::softAntiPassback) : config.statusSoftAntiPassBack;
    }
    return true;
  }
  record.bAccessAllowed = false;
  // The profile's own text comes with the general accessDenied status, so code that tests for
  // antiPassbackViolation does not see this case.
  if (config.statusAntiPassBack.isEmpty()) {
    record.accessStatus = AccessStatus::antiPassbackViolation;
    record.checkDateMessage = getText(AccessStatus::antiPassbackViolation);
  } else {
    record.accessStatus = AccessStatus::accessDenied;
    record.checkDateMessage = config.statusAntiPassBack;
  }
  return false;
}

// True while the last zone change is less than `minutes` old. With a change at 10:00 UTC and 15
// minutes, 10:14:59 gives true and 10:15:00 gives false, because the comparison is strict. With no
// recorded change there is nothing to measure from, and the answer is false.
bool BaseValidation::checkAntiPassBackTimeInterval(bool enabled, bool inZone, const QString& lastActivity,
                                                   qint64 minutes) {
  if (!enabled || !inZone || lastActivity.isEmpty()) return false;
  // Zone changes are stamped in UTC, by this reader and by the server.
  QString error;
  const std::optional<QDateTime> last = Conversion::formatterStandard().parse(lastActivity.trimmed(), Qt::UTC, &error);
  // An unreadable time stamp throws instead of passing as "no violation".
  // processAntiPassBackValidation() does not catch it, so its caller has to expect the exception.
  if (!last) throw std::runtime_error("The last zone change does not read: " + error.toStdString());
  return Clock::nowUtc() < last->addSecs(minutes * 60);
}

// --- PIN need -----------------------------------------------------------------------------

BaseValidationRet BaseValidation::isCheckingPinForUserAndDoor(const UserActivityObject& record,
                                                              const QString& methods) {
  // The exemption comes first, so an exempt holder passes even when pin_not_optional is set and no
  // PIN is stored.
  if (record.bPinExempt) return {false, AccessStatus::accessGranted};
  // The status, not the flag, carries the refusal: askForPinIfNeeded() looks at accessStatus
  // before it reads bCheckPin.
  if (methods.contains(QLatin1String("pin_not_optional")) && record.pin.isEmpty()) {
    return {false, AccessStatus::pinRequired};
  }
  if (methods.contains(QLatin1String("pin_uses_reader_setting"))) {
    const database_helper::ExternalReaders readers = database_helper::getExternalReadersForDoor(record.doorId);
    // Modes other than exit use the entry reader. A door without a reader on that side gives an id
    // below 1, and the setting of the record's own reader then decides.
    qint64 reader = record.mode == Mode::exit ? readers.exitReaderId : readers.entryReaderId;
    if (reader < 1) reader = record.readerId;
    // A stored value of 0 waives the PIN and 1 goes on to ask for it; a reader without a row also
    // goes on to ask.
    const DbRows rows = database_helper::performRawQuery(validation_sql::readerRow(), {reader});
    // A reader that does not say it is card-only (no such column yet, or no value) asks for the
    // PIN: a missing setting must not open a card-and-PIN door to a card alone.
    if (!rows.isEmpty() && !rows::isAbsent(rows.first(), s("card_and_pin_mode")) &&
        rows::intOr(rows.first(), s("card_and_pin_mode"), 1) < 1) {
      return {false, AccessStatus::accessGranted};
    }
  }
  return {true, AccessStatus::accessGranted};
}

// True means that the scan must now wait for a PIN. False covers three outcomes: no PIN is needed,
// access was refused earlier, or it is refused here for want of a stored PIN; uao tells them
// apart.
bool BaseValidation::askForPinIfNeeded(const QString& methods) {
  if (!uao.bAccessAllowed || !methods.contains(QLatin1String("pin_check")) ||
      uao.accessStatus == AccessStatus::unknownUser) {
    return false;
  }
  const BaseValidationRet pin = isCheckingPinForUserAndDoor(uao, methods);
  if (pin.accessStatus != AccessStatus::accessGranted) {
    uao.accessStatus = pin.accessStatus;
    uao.bAccessAllowed = false;
    return false;
  }
  if (!pin.bCheckPin) return false;
  // The result screen recognises this status: it shows the PIN entry and starts no display time
  // until the answer is in.
  uao.validationStatus = ValidationStatus::VERIFY_USER_PIN;
  return true;
}

// Writes to the record only on failure, so the caller must pass a record that already holds the
// grant. The comparison is textual: 0123 and 123 are different PINs.
void BaseValidation::checkTypedPin(UserActivityObject& record, const QString& pin) {
  const QString typed = pin.trimmed();
  // The empty entry is refused on its own account; otherwise it would equal the PIN of a holder
  // who has none stored.
  if (typed.isEmpty() || typed != record.pin) {
    record.bAccessAllowed = false;
    record.accessStatus = AccessStatus::pinAuthFailed;
  }
}

// --- door and vehicle tags ----------------------------------------------------------------

QList<QPair<qint64, QString>> BaseValidation::getDoorNameFromBadgeScanAndSetID() {
  // Looks up the doors for sBadgeNo and changes no state; setting the door is left to
  // checkIsDoorTagScan(). The row order is kept, since that caller takes the first door.
  QList<QPair<qint64, QString>> doors;
  const DbRows rows = database_helper::performRawQuery(validation_sql::doorsByTagBadge(), {sBadgeNo});
  for (const DbRow& row : rows) {
    const qint64 id = rows::intOr(row, s("id"), -1);
    if (id < 0) continue;
    // A door may come back in several rows; its first row supplies the name and later ones are
    // dropped.
    const bool known = std::any_of(doors.cbegin(), doors.cend(), [id](const auto& door) { return door.first == id; });
    if (!known) doors.append({id, rows::textOf(row, s("name"))});
  }
  return doors;
}

QCoro::Task<bool> BaseValidation::checkIsDoorTagScan(Mode mode) {
  const QList<QPair<qint64, QString>> doors = getDoorNameFromBadgeScanAndSetID();
  // Door tags count in entry and exit only. In other modes, autoEntryExit included, false lets the
  // scan go on as something other than a door change.
  if (doors.isEmpty() || (mode != Mode::entry && mode != Mode::exit)) co_return false;
  const KTRDoor door(doors.first().first, doors.first().second);
  // The change is awaited before the stream announces it; the other way round, listeners could run
  // while the door is still being set.
  co_await setCurrentDoor(door);
  qCDebug(lcValidation).noquote() << s("Updated current door to  ") + door.name + s(" based on the door tag scan");
  DoorChangeStream::instance().setDoorId(door.id);
  uao.doorTagName = door.name;
  uao.validationStatus = ValidationStatus::DOOR_CHANGED;
  // The sound starts; its spoken text, when the profile has one, follows without holding the scan.
  ValidationSounds::instance().playReaderValidationSound(3);
  co_return true;
}

std::optional<VehicleModel> BaseValidation::checkIsVehicleScan(const QString& badgeNo) {
  return database_helper::getVehicleDetailsByField(s("tag_no"), badgeNo);
}

// --- the operator's own badge -------------------------------------------------------------

QCoro::Task<ReaderLogoutStatus> BaseValidation::checkBadgeLogout(const ReaderProfileModel& profile, Mode mode,
                                                                 const UserActivityObject& record) {
  // Everything the references give is read before the first wait.
  const std::optional<LoginUserModel>& operatorUser = LoginUserModel::current();
  // The login test has to come before operatorUser is dereferenced, because without a login there
  // may be no user behind it. In muster the profile must also allow the automatic logout.
  const bool ownBadge = !profile.disableLogin() && LoginUserModel::isLoggedIn() && operatorUser->userId == iUserID &&
                        (mode != Mode::muster || profile.musterAutoLogoutEnabled());
  if (!ownBadge) co_return ReaderLogoutStatus::NONE;
  // Nothing is sent yet in this case: the result screen asks first and acts on the answer.
  if (mode == Mode::events && profile.confirmReaderLogout()) co_return ReaderLogoutStatus::CONFIRM_READER_LOGOUT;
  co_await sentBadgeLogoutServerRequest(record, profile.activityOnGuardLogInOut());
  co_return ReaderLogoutStatus::READER_LOGOUT;
}

QCoro::Task<void> BaseValidation::sentBadgeLogoutServerRequest(const UserActivityObject& record,
                                                               bool logInOutActivity) {
  QString content;
  if (logInOutActivity) {
    // The zone is moved only when logging in and out counts as activity, and the same flag goes to
    // the server in the request.
    database_helper::updateUsersLastZone(record.userId, record.zoneId);
    content = s("&activity_on_guard_log_in_out=true");
  }
  // The record is a reference, so what the request needs is read from it here; nothing touches it
  // after the wait.
  LogoutServerRequest request(record.badgeNo, getCurrentDoorId(), record.hostName, content, record.userId);
  co_await ServerEnqueueRequests::instance().enqueueServerRequest(std::move(request));
}

// --- display texts, position and fingerprints ----------------------------------------------

void BaseValidation::checkForCustomSQLData(const ReaderProfileModel& profile) {
  // An unknown user has no data to query for, so both display texts are left as they are.
  if (uao.accessStatus == AccessStatus::unknownUser) return;
  uao.customDisplay1 =
      validation_utils::getCustomDisplaySQLText(uao, profile.customDisplaySql1Enabled(), profile.customDisplaySQL_1());
  uao.customDisplay2 =
      validation_utils::getCustomDisplaySQLText(uao, profile.customDisplaySql2Enabled(), profile.customDisplaySQL_2());
}

void BaseValidation::checkGpsData() {
  // Cleared first, so that a scan without a known position does not carry the place of the scan
  // before.
  sReaderGpsLocation.clear();
  sReaderGpsNotes.clear();
  const LocationHelper& location = LocationHelper::instance();
  if (location.includeLocationOnBadgeScanActivity()) {
    if (const std::optional<vane::GeoPosition> position = location.lastKnownPosition()) {
      // The shortest digits that read back to the same double, with a point as decimal mark
      // whatever the locale: 52.5 and 13.25 give "52.5,13.25".
      sReaderGpsLocation = QString::number(position->latitude, 'g', QLocale::FloatingPointShortest) + QLatin1Char(',') +
                           QString::number(position->longitude, 'g', QLocale::FloatingPointShortest);
    }
  }
  // "GPS Not Near Door" belongs to a reader whose door follows its position and that tracking
  // found away from it; tracking finds nothing on this platform, so the note stays empty.
}

QStringList BaseValidation::getUserFingerPrints(qint64 userId) {
  QStringList templates;
  for (const DbRow& row : database_helper::performRawQuery(validation_sql::fingerprintTemplates(), {userId})) {
    // Rows with an empty template are skipped, so an empty list means that there is nothing to
    // match against.
    const QString text = rows::textOf(row, s("template"));
    if (!text.isEmpty()) templates << text;
  }
  return templates;
}

}  // namespace ktr
