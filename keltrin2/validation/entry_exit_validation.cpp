/*
 * Takes one badge read at the reader's door from look-up to recorded passage. validateBadge finds
 * the holder and the door, resolves the direction and the zone entered, then runs anti-passback
 * before the access rules. Its result normally goes through setValidationStatusAndUpdateResult,
 * which settles the status, sound, zone move and server record. Two answers can arrive later, a
 * PIN and a questionnaire; their methods work on the decided activity and end in that same method,
 * so the facts of the read travel in the activity rather than in the validator.
 */
#include "keltrin2/validation/entry_exit_validation.h"

#include <exception>
#include <utility>

#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/database/current_location.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/demo_mode/demo_mode_state.h"
#include "keltrin2/demo_mode/demo_mode_utils.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/model/ktr_door.h"
#include "keltrin2/navigation/navigation.h"
#include "keltrin2/services/ble_data_service.h"
#include "keltrin2/sounds/validation_sounds.h"
#include "keltrin2/streams/app_streams.h"
#include "keltrin2/validation/validation_log.h"
#include "keltrin2/validation/validation_recording.h"
#include "keltrin2/validation/validation_utils.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/logging/error_reporting_service.h"
#include "ktr_server_sync/server/activity_upload.h"
#include "ktr_server_sync/server/server_requests.h"
#include "ktr_server_sync/server/wire_encoding.h"

namespace ktr {
namespace {

// The reason of a refusal as the server receives it.
QString refusalReason(const UserActivityObject& activity) {
  // An unlisted status, or a fingerprint or anti-passback refusal with an empty message, ends in
  // the fixed text for its status. The questionnaire's message is returned even when empty, so the
  // refusal text then stops after its dash.
  switch (activity.accessStatus) {
    case AccessStatus::customInvalidBadge:
    case AccessStatus::udfFieldExpired:
      // Their reason is the badge's invalid mark or the expired field's name, not a fixed text.
      return activity.invalidReason.isEmpty() ? activity.message : activity.invalidReason;
    case AccessStatus::fingerprintAuthFailed:
    case AccessStatus::antiPassbackViolation:
      if (!activity.message.isEmpty()) return activity.message;
      break;
    case AccessStatus::deniedOnQuestionnaireSubmit:
      return activity.questionnaireMessage;
    default:
      break;
  }
  return getMessageContent(activity.accessStatus);
}

}  // namespace

EntryExitValidation::EntryExitValidation(Mode mode, bool shouldEnqueueServerRequest)
    : mode_(mode), shouldEnqueueServerRequest_(shouldEnqueueServerRequest) {}

// A refusal returns early, so the access counter's pieces are attached to grants only. With a
// warning and a count, the order is fixed text, blank, escaped warning, count pieces.
QString EntryExitValidation::accessText(const UserActivityObject& activity) {
  if (!activity.bAccessAllowed) {
    return getText(AccessStatus::accessDenied) + s(" - ") + wire::escapeFieldValue(refusalReason(activity));
  }
  QString text = activity.bHasWarning()
                     ? getMessageContent(AccessStatus::accessGrantedWithWarning) + QLatin1Char(' ') +
                           wire::escapeFieldValue(activity.checkDateMessage)
                     : getMessageContent(AccessStatus::accessGranted);
  // The counter's pieces are the reader's own, built from numbers.
  return text + activity.accessCountMessage;
}

// A validator made for a PIN or questionnaire answer has not run validateBadge, so its mode_ may
// still be autoEntryExit. The activity then supplies the direction resolved during the read: an
// activity marked exit gives exit.
Mode EntryExitValidation::directionOf(const UserActivityObject& activity) const {
  return mode_ == Mode::autoEntryExit ? activity.mode : mode_;
}

UserActivityObject EntryExitValidation::doorFailure(const char* contentKey, const char* messageKey) {
  uao.validationStatus = ValidationStatus::NO_BADGE_DATA;
  uao.messageContent = AppLocalizations::translate(contentKey);
  uao.message = AppLocalizations::translate(messageKey);
  uao.mode = mode_;
  validation_recording::playResultSound(kWarningSound);
  return uao;
}

QCoro::Task<std::optional<UserActivityObject>> EntryExitValidation::validateBadge(QString rawBadgeData, qint64 userId,
                                                                                  EntryExitValidateOptions options) {
  prepare(rawBadgeData, userId, mode_);
  processInitialValidations(rawBadgeData, profile_, options.bSearched);
  if (options.idExpirationDate) uao.idExpirationDate = options.idExpirationDate;
  uao.bSearched = options.bSearched;
  // Needed before the automatic mode is resolved, which depends on the zone the holder is in now.
  if (iUserID != -1) iCurrentZoneID = database_helper::findUserZoneID(iUserID);

  const KTRDoor door = getCurrentDoor();
  if (door.id < 0) {
    qCInfo(lcValidation).noquote() << s("Door not found for reader ID: ") + QString::number(iReaderID);
    co_return doorFailure("door_not_selected", "check_door_configuration");
  }
  // Has to come before the zone is chosen: an unresolved autoEntryExit is not entry, so the next
  // line would take z1id as if for an exit. With z1id 4 and z2id 9, entry selects 9 and exit
  // selects 4.
  if (mode_ == Mode::autoEntryExit) mode_ = autoEntryExitMode(iCurrentZoneID, door);
  const qint64 zoneEntering = mode_ == Mode::entry ? door.z2id : door.z1id;
  // Stopping on -1 keeps an unset zone from being stored as the holder's last zone on a grant.
  if (zoneEntering == -1) {
    qCInfo(lcValidation).noquote() << s("Zone entering ID is invalid for door: ") + QString::number(door.id);
    co_return doorFailure("invalid_end_zone", "check_door_configuration");
  }
  uao.zoneId = zoneEntering;

  QCoro::Task<ReaderLogoutStatus> logoutCheck = checkBadgeLogout(profile_, mode_, uao);
  const ReaderLogoutStatus logout = co_await std::move(logoutCheck);
  if (logout == ReaderLogoutStatus::READER_LOGOUT) {
    navigation::logoutUser();
    co_return std::nullopt;
  }
  if (iUserID != -1) uao.companyId = database_helper::findUserCompanyId(iUserID);

  const ValidationConfig config = getValidationConfig(profile_);
  const QString& methods = config.verificationMethods;
  const qint64 facilityCode = wip ? wip->iResultFacilityCode() : -1;
  const QString lastActivity = database_helper::findLastActivityTime(iUserID);
  const bool inZone = iCurrentZoneID == zoneEntering;

  // With neither a holder nor a badge record, the read is tried as a door tag and then, when the
  // profile allows it, as a vehicle; what is left counts as an unknown user. A badge record
  // without a holder goes to anti-passback instead.
  if (iUserID == -1 && iBadgeID == -1) {
    QCoro::Task<bool> doorTag = checkIsDoorTagScan(mode_);
    if (co_await std::move(doorTag)) co_return uao;
    if (profile_.enableVehicleMultiScan()) {
      // Tested before the vehicle look-up, so an unknown driver's badge is not tried as a
      // vehicle's tag.
      if (options.iVehicleTypeId != -1) {
        // A driver nobody knows: the vehicle's passage shows the refusal.
        setUserAsUnknown();
        uao.userName = validation_utils::getUserName(&uao, profile_);
        uao.doorId = iDoorID;
        uao.readerId = iReaderID;
        uao.validationStatus = ValidationStatus::ACCESS_DENIED;
        co_return uao;
      }
      // The rules run on the shared uao with the vehicle's id, and the outcome is copied to the
      // vehicle. A refusal keeps the rules' reason; if they allow it but the vehicle's status text
      // is not empty, it is still denied, as invalidVehicle. The decision is handed to
      // navigateToVehicleScanMode instead of being recorded here.
      if (std::optional<VehicleModel> vehicle = checkIsVehicleScan(sBadgeNo)) {
        verifyUserPermission(methods, mode_, facilityCode, profile_, config.userAccessCountValidationSettings,
                             {.iVehicleId = vehicle->vehicleId});
        vehicle->accessStatus = uao.accessStatus;
        if (!uao.bAccessAllowed) {
          vehicle->validationStatus = ValidationStatus::ACCESS_DENIED;
        } else if (!vehicle->status.isEmpty()) {
          vehicle->validationStatus = ValidationStatus::ACCESS_DENIED;
          vehicle->accessStatus = AccessStatus::invalidVehicle;
        } else {
          vehicle->validationStatus = ValidationStatus::ACCESS_GRANTED;
        }
        navigation::navigateToVehicleScanMode(mode_, *vehicle);
        co_return std::nullopt;
      }
    }
    uao.accessStatus = AccessStatus::unknownUser;
  } else if (processAntiPassBackValidation(uao, config, lastActivity, inZone)) {
    // Reached only when anti-passback returned true; otherwise both calls are skipped.
    verifyUserPermission(methods, mode_, facilityCode, profile_, config.userAccessCountValidationSettings,
                         {.iVehicleTypeId = options.iVehicleTypeId});
    finishPermissionCheck(profile_, methods);
  }

  // Filled in for refusals as well. The server request takes the host, door, mode and raw read
  // from the activity, because a PIN or questionnaire answer may be finished by another validator,
  // whose own fields hold nothing of this read.
  uao.hostName = database_helper::findHostName(uao.hostId);
  uao.doorId = iDoorID;
  uao.readerId = iReaderID;
  uao.mode = mode_;
  uao.rawBadgeData = rawBadgeData;
  uao.userName = validation_utils::getUserName(&uao, profile_);
  checkForCustomSQLData(profile_);

  // Ends the read unrecorded; processPinValidation takes the activity up again.
  if (askForPinIfNeeded(methods)) co_return uao;
  // A fingerprint check after the rules belongs to handheld devices; this platform has none.
  processUserAccessCountValidation(uao, config.userAccessCountValidationSettings);

  if (options.bProcessUserResult) {
    QCoro::Task<UserActivityObject> finishing = setValidationStatusAndUpdateResult(uao);
    uao = co_await std::move(finishing);
    co_return uao;
  }
  // Without processing, only the status is chosen: no sound, zone move, questionnaire check or
  // record follows.
  if (uao.bAccessAllowed) {
    uao.validationStatus =
        uao.bHasWarning() ? ValidationStatus::ACCESS_GRANTED_WITH_WARNING : ValidationStatus::ACCESS_GRANTED;
  } else if (uao.accessStatus == AccessStatus::unknownUser) {
    uao.validationStatus = ValidationStatus::ACCESS_USER_NOT_FOUND;
  } else {
    uao.validationStatus = ValidationStatus::ACCESS_DENIED;
  }
  co_return uao;
}

// A questionnaire makes this run twice for one passage. The first call, with bQuestionnaireResult
// false, stops at QUESTIONNAIRE_COMPLETION_REQUIRED before the zone move, sound and record; the
// second, from processQuestionnaireResult, passes true, which skips the check and so cannot ask
// again. The zone update lies outside the try block, so a failure there reaches the caller before
// the sound.
QCoro::Task<UserActivityObject> EntryExitValidation::setValidationStatusAndUpdateResult(UserActivityObject activity,
                                                                                      bool bQuestionnaireResult,
                                                                                      QString sQuestionnaireResult) {
  int sound = kDeniedSound;
  if (activity.bAccessAllowed) {
    const bool warning = activity.bHasWarning();
    activity.validationStatus = warning ? ValidationStatus::ACCESS_GRANTED_WITH_WARNING : ValidationStatus::ACCESS_GRANTED;
    if (!bQuestionnaireResult &&
        validation_utils::isQuestionnaireValidationRequired(directionOf(activity), profile_, activity)) {
      // Nothing is recorded until the questionnaire is answered.
      activity.validationStatus = ValidationStatus::QUESTIONNAIRE_COMPLETION_REQUIRED;
      co_return activity;
    }
    database_helper::updateUsersLastZone(activity.userId, activity.zoneId);
    sound = warning ? kWarningSound : kGrantedSound;
  } else if (activity.accessStatus == AccessStatus::unknownUser) {
    activity.validationStatus = ValidationStatus::ACCESS_USER_NOT_FOUND;
    sound = kWarningSound;
  } else {
    activity.validationStatus = ValidationStatus::ACCESS_DENIED;
  }
  validation_recording::playResultSound(sound);
  checkGpsData();

  BleDataService::sendAccessFeedbackBLE(activity.validationStatus);
  const QString text = accessText(activity);
  activity.messageContent = text;
  UserAccessServerRequest request(activity.badgeNo, activity.doorId, activity.hostName, activity.mode, text,
                                  activity.rawBadgeData, name(activity.validationStatus), activity.bSearched,
                                  activity.userId,
                                  {.readerGpsLocation = sReaderGpsLocation,
                                   .readerGpsLocationNotes = sReaderGpsNotes,
                                   .sActivityFormData = sQuestionnaireResult});
  // The decision stands whatever happens to its record: a write that fails is reported, and the
  // holder still sees the result.
  // A validator that queues nothing leaves the record to its caller (the visitor registration's
  // own activity), in demo mode too: the passage gets one history row, not two.
  try {
    if (shouldEnqueueServerRequest_ && DemoModeState::current().isEnabled()) {
      demo_mode_utils::demoInsertRecord(request);
    } else if (shouldEnqueueServerRequest_) {
      QCoro::Task<void> queueing = ServerEnqueueRequests::instance().enqueueServerRequest(std::move(request));
      co_await std::move(queueing);
    }
  } catch (const std::exception& error) {
    ErrorReportingService::instance().error(std::current_exception(), std::nullopt, s("database"),
                                            s("The access activity could not be recorded: ") +
                                                QString::fromUtf8(error.what()));
  }
  // Also reached after a refusal; an activity waiting for its questionnaire has returned before
  // this.
  ScannedUserImageStream::instance().setUserImage(activity.picture, activity.gender);
  co_return activity;
}

// A correct PIN need not finish the passage: bQuestionnaireResult keeps its default of false, so
// the questionnaire check runs next and the result may be QUESTIONNAIRE_COMPLETION_REQUIRED.
QCoro::Task<UserActivityObject> EntryExitValidation::processPinValidation(UserActivityObject activity, QString pin) {
  checkTypedPin(activity, pin);
  QCoro::Task<UserActivityObject> finishing = setValidationStatusAndUpdateResult(std::move(activity));
  UserActivityObject finished = co_await std::move(finishing);
  co_return finished;
}

QCoro::Task<UserActivityObject> EntryExitValidation::processQuestionnaireResult(UserActivityObject activity,
                                                                               QuestionnaireResult result) {
  // A valid result leaves bAccessAllowed alone, and the ACCESS_GRANTED set here is worked out
  // again later: an allowed activity with a warning ends as ACCESS_GRANTED_WITH_WARNING. An
  // invalid one must clear bAccessAllowed, which selects the refusal branch, and set
  // deniedOnQuestionnaireSubmit, which makes accessText use questionnaireMessage.
  if (result.isValid) {
    activity.validationStatus = ValidationStatus::ACCESS_GRANTED;
    if (!result.message.isEmpty()) activity.questionnaireMessage = result.message;
  } else {
    activity.validationStatus = ValidationStatus::ACCESS_DENIED;
    activity.questionnaireMessage = result.message;
    activity.bAccessAllowed = false;
    activity.accessStatus = AccessStatus::deniedOnQuestionnaireSubmit;
  }
  QCoro::Task<UserActivityObject> finishing =
      setValidationStatusAndUpdateResult(std::move(activity), true, std::move(result.formData));
  UserActivityObject finished = co_await std::move(finishing);
  co_return finished;
}

}  // namespace ktr
