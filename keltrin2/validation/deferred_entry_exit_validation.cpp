/*
 * Decides a passage in two halves when the door is known only after the badge is read.
 * validateBadgeBasic looks up the holder and returns an activity waiting for a door;
 * completeValidationWithDoor takes that activity back and runs anti-passback, the access rules and
 * the access count for the chosen door. Unless a PIN is due, setValidationStatusAndUpdateResult
 * then fixes the status and records the passage; with a PIN, processPinValidation gets there
 * later. The halves share the inherited look-up fields and uao, so the first must run before the
 * second on the same object.
 */
#include "keltrin2/validation/deferred_entry_exit_validation.h"

#include <exception>
#include <utility>

#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/navigation/navigation.h"
#include "keltrin2/sounds/validation_sounds.h"
#include "keltrin2/streams/app_streams.h"
#include "keltrin2/validation/entry_exit_validation.h"
#include "keltrin2/validation/validation_recording.h"
#include "keltrin2/validation/validation_utils.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/logging/error_reporting_service.h"
#include "ktr_server_sync/server/activity_upload.h"
#include "ktr_server_sync/server/server_requests.h"

namespace ktr {

// The mode given here serves the identification half; completeValidationWithDoor replaces it with
// the one it receives.
DeferredEntryExitValidation::DeferredEntryExitValidation(Mode mode) : mode_(mode) {}

bool DeferredEntryExitValidation::checkUserZonePermission(qint64 userId, qint64 zoneId) {
  return userHasPermissionForZone(userId, zoneId);
}

QCoro::Task<std::optional<UserActivityObject>> DeferredEntryExitValidation::validateBadgeBasic(QString rawBadgeData,
                                                                                             qint64 userId,
                                                                                             bool bSearched) {
  prepare(rawBadgeData, userId, mode_);
  // The door is chosen afterwards.
  iDoorID = -1;
  processInitialValidations(rawBadgeData, profile_, bSearched);
  uao.bSearched = bSearched;

  // Runs before the unknown-holder check below, so a badge that logs the reader out does so even
  // when no holder was found. Only READER_LOGOUT ends the read here; other statuses carry on.
  QCoro::Task<ReaderLogoutStatus> logoutCheck = checkBadgeLogout(profile_, mode_, uao);
  if (co_await std::move(logoutCheck) == ReaderLogoutStatus::READER_LOGOUT) {
    navigation::logoutUser();
    co_return std::nullopt;
  }
  if (iUserID != -1) uao.companyId = database_helper::findUserCompanyId(iUserID);

  uao.readerId = iReaderID;
  uao.mode = mode_;
  uao.userName = validation_utils::getUserName(&uao, profile_);
  // Both ids must be missing: a badge record without a holder, say iUserID -1 and iBadgeID 12,
  // still goes on to the door choice.
  if (iUserID == -1 && iBadgeID == -1) {
    // Nobody to choose a door for; nothing is recorded.
    uao.accessStatus = AccessStatus::unknownUser;
    uao.bAccessAllowed = false;
    uao.validationStatus = ValidationStatus::ACCESS_USER_NOT_FOUND;
    validation_recording::playResultSound(kWarningSound);
    co_return uao;
  }
  // Provisional: the rules for the zone run in completeValidationWithDoor, once the door is known.
  uao.bAccessAllowed = true;
  uao.validationStatus = ValidationStatus::DEFERRED_ZONE_SELECTION;
  co_return uao;
}

QCoro::Task<UserActivityObject> DeferredEntryExitValidation::completeValidationWithDoor(UserActivityObject activity,
                                                                                       KTRDoor door, Mode mode) {
  iDoorID = door.id;
  mode_ = mode;
  uao = std::move(activity);
  // With z1id 4 and z2id 9, an entry leads into zone 9 and an exit into zone 4.
  const qint64 zoneEntering = mode_ == Mode::entry ? door.z2id : door.z1id;
  uao.zoneId = zoneEntering;
  // Set before the last-activity query and the zone comparison below, which read these two fields.
  // An activity without a user leaves them as the validator had them.
  if (uao.userId != -1) {
    iCurrentZoneID = database_helper::findUserZoneID(uao.userId);
    iUserID = uao.userId;
  }

  const ValidationConfig config = getValidationConfig(profile_);
  const QString& methods = config.verificationMethods;
  const QString lastActivity = database_helper::findLastActivityTime(iUserID);
  // The last argument tells whether the holder is already in the zone being entered: in zone 9 and
  // entering 9 gives true. When anti-passback returns false, the access rules are skipped.
  if (processAntiPassBackValidation(uao, config, lastActivity, iCurrentZoneID == zoneEntering)) {
    const qint64 facilityCode = wip ? wip->iResultFacilityCode() : -1;
    verifyUserPermission(methods, mode_, facilityCode, profile_, config.userAccessCountValidationSettings, {});
    finishPermissionCheck(profile_, methods);
  }
  uao.doorId = iDoorID;
  uao.readerId = iReaderID;
  uao.mode = mode_;
  uao.rawBadgeData = sRawBadgeData;
  processUserAccessCountValidation(uao, config.userAccessCountValidationSettings);

  // A reader that asks for the PIN gets it before anything is recorded: the result screen shows
  // the PIN pad and hands the answer back to this validator.
  if (askForPinIfNeeded(methods)) co_return uao;

  QCoro::Task<UserActivityObject> finishing = setValidationStatusAndUpdateResult(uao);
  uao = co_await std::move(finishing);
  co_return uao;
}

QCoro::Task<UserActivityObject> DeferredEntryExitValidation::processPinValidation(UserActivityObject activity,
                                                                                 QString pin) {
  checkTypedPin(activity, pin);
  QCoro::Task<UserActivityObject> finishing = setValidationStatusAndUpdateResult(std::move(activity));
  UserActivityObject finished = co_await std::move(finishing);
  co_return finished;
}

// The status and the text are settled before the request is built, because both go into it. The
// zone update lies outside the try block: if it throws, the caller gets the exception before a
// sound is played or an activity queued.
QCoro::Task<UserActivityObject> DeferredEntryExitValidation::setValidationStatusAndUpdateResult(
    UserActivityObject activity) {
  int sound = kDeniedSound;
  if (activity.bAccessAllowed) {
    const bool warning = activity.bHasWarning();
    activity.validationStatus = warning ? ValidationStatus::ACCESS_GRANTED_WITH_WARNING : ValidationStatus::ACCESS_GRANTED;
    database_helper::updateUsersLastZone(activity.userId, activity.zoneId);
    sound = warning ? kWarningSound : kGrantedSound;
  } else if (activity.accessStatus == AccessStatus::unknownUser) {
    activity.validationStatus = ValidationStatus::ACCESS_USER_NOT_FOUND;
    sound = kWarningSound;
  } else {
    activity.validationStatus = ValidationStatus::ACCESS_DENIED;
  }
  validation_recording::playResultSound(sound);
  // Kept ahead of the request, which reads the reader's GPS fields.
  checkGpsData();

  const QString text = EntryExitValidation::accessText(activity);
  activity.messageContent = text;
  UserAccessServerRequest request(
      activity.badgeNo, activity.doorId, activity.hostName, activity.mode, text, activity.rawBadgeData,
      name(activity.validationStatus), activity.bSearched, activity.userId,
      {.readerGpsLocation = sReaderGpsLocation, .readerGpsLocationNotes = sReaderGpsNotes});
  // The queue takes it, or in demo mode the demo history. The decision stands whatever happens
  // to its record: a write that fails is reported, and the holder still sees the result.
  try {
    QCoro::Task<void> queueing = ServerEnqueueRequests::instance().enqueueServerRequest(std::move(request));
    co_await std::move(queueing);
  } catch (const std::exception& error) {
    ErrorReportingService::instance().error(std::current_exception(), std::nullopt, s("database"),
                                            s("The access activity could not be recorded: ") +
                                                QString::fromUtf8(error.what()));
  }
  // Reached for refusals too, and after a write that failed with a standard exception.
  ScannedUserImageStream::instance().setUserImage(activity.picture, activity.gender);
  co_return activity;
}

}  // namespace ktr
