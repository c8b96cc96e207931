/*
 * Decides whether the holder of a scanned badge may be in the current verification zone, and
 * reports the outcome. validateBadge needs a zone first, then identifies the holder, checks
 * whether the read logs the reader out, and runs the permission check. The shared record uao
 * collects the findings on the way. setValidationStatusAndUpdateResult turns them into the final
 * status, sound and message, queues the server request and publishes the holder's picture. Without
 * a zone both methods return the record of zoneMissing, and nothing is queued.
 */
#include "keltrin2/validation/verification_validation.h"

#include <utility>

#include "keltrin2/database/current_location.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/navigation/navigation.h"
#include "keltrin2/streams/app_streams.h"
#include "keltrin2/validation/validation_log.h"
#include "keltrin2/validation/validation_recording.h"
#include "keltrin2/validation/validation_utils.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/server/server_requests.h"

namespace ktr {
namespace {

using namespace validation_recording;

}  // namespace

VerificationValidation::VerificationValidation(Mode mode) : mode_(mode) {}

// Builds a record of its own and leaves uao as it is. The status says that no badge data was
// judged, so the missing zone is not mistaken for a refusal of the holder.
UserActivityObject VerificationValidation::zoneMissing() {
  qCInfo(lcValidation).noquote() << s("[VERIFICATION_LOG] No verification zone: the read is not verified");
  UserActivityObject record;
  record.mode = mode_;
  record.rawBadgeData = sRawBadgeData;
  record.validationStatus = ValidationStatus::NO_BADGE_DATA;
  record.messageContent = AppLocalizations::translate("please_set_zone_first");
  playResultSound(kUnknownUserSound);
  return record;
}

QCoro::Task<std::optional<UserActivityObject>> VerificationValidation::validateBadge(QString rawBadgeData,
                                                                                     qint64 userId) {
  prepare(rawBadgeData, userId, mode_);
  // A zone deleted by a synchronisation is no zone: the holder would be checked against nothing.
  const std::optional<KTRZone> zone = getCurrentVerificationZone();
  if (!zone) co_return zoneMissing();
  iCurrentZoneID = zone->id;
  qCDebug(lcValidation).noquote() << s("[VERIFICATION_LOG] validateBadge() start: a read of %1 characters, user %2, "
                                       "zone %3")
                                         .arg(rawBadgeData.size())
                                         .arg(userId)
                                         .arg(iCurrentZoneID);

  processInitialValidations(rawBadgeData, profile_, false);
  uao.bSearched = false;
  uao.zoneId = iCurrentZoneID;
  uao.mode = mode_;

  QCoro::Task<ReaderLogoutStatus> logoutCheck = checkBadgeLogout(profile_, mode_, uao);
  if (co_await std::move(logoutCheck) == ReaderLogoutStatus::READER_LOGOUT) {
    navigation::logoutUser();
    // No record at all: the read has logged the reader out, so there is no result to show or
    // queue.
    co_return std::nullopt;
  }

  const ValidationConfig config = getValidationConfig(profile_);
  if (iUserID != -1) uao.companyId = database_helper::findUserCompanyId(iUserID);
  // An id of -1 means not found. With neither a user nor a badge the permission check is skipped;
  // with just one of them it still runs.
  if (iUserID == -1 && iBadgeID == -1) {
    // A door's tag moves the reader only in entry and exit: here it is a badge of nobody.
    uao.accessStatus = AccessStatus::unknownUser;
  } else {
    verifyUserPermission(config.verificationMethods, mode_, wip ? wip->iResultFacilityCode() : -1, profile_,
                         config.userAccessCountValidationSettings, {.verificationValidation = true});
    // Provisional: the final step sets the status again and then tells a grant with a warning from
    // a plain one.
    if (uao.bAccessAllowed) uao.validationStatus = ValidationStatus::ACCESS_GRANTED;
    finishPermissionCheck(profile_, config.verificationMethods);
  }
  QCoro::Task<UserActivityObject> finishing = setValidationStatusAndUpdateResult(uao);
  co_return co_await std::move(finishing);
}

QCoro::Task<UserActivityObject> VerificationValidation::setValidationStatusAndUpdateResult(UserActivityObject record) {
  // Read again because the coroutine may have been suspended since the first look, and the zone
  // may be gone by now.
  const std::optional<KTRZone> zone = getCurrentVerificationZone();
  if (!zone) co_return zoneMissing();
  // The record is a by-value parameter, so the caller can pass uao itself and this move still
  // works from a separate copy.
  uao = std::move(record);

  // The order matters: permission comes first, then the unknown user, and whatever remains is a
  // refusal.
  if (uao.bAccessAllowed) {
    uao.validationStatus =
        uao.bHasWarning() ? ValidationStatus::ACCESS_GRANTED_WITH_WARNING : ValidationStatus::ACCESS_GRANTED;
    playResultSound(kGrantedSound);
  } else if (uao.accessStatus == AccessStatus::unknownUser) {
    uao.validationStatus = ValidationStatus::ACCESS_USER_NOT_FOUND;
    playResultSound(kUnknownUserSound);
  } else {
    uao.validationStatus = ValidationStatus::ACCESS_DENIED;
    playResultSound(kDeniedSound);
  }
  uao.userName = validation_utils::getUserName(&uao, profile_);
  checkForCustomSQLData(profile_);

  // A custom invalid badge and an expired field are reported with their own reason.
  const bool ownReason =
      uao.accessStatus == AccessStatus::customInvalidBadge || uao.accessStatus == AccessStatus::udfFieldExpired;
  uao.messageContent = !uao.bAccessAllowed && ownReason ? uao.invalidReason : getMessageContent(uao.accessStatus);

  // The request takes the status name and the message, so both have to be settled before this
  // point.
  VerifyUserServerRequest request(uao.badgeNo, name(uao.validationStatus), uao.messageContent, uao.bSearched,
                                  uao.userId, QString::number(zone->id));
  QCoro::Task<void> queueing = queueActivity(std::move(request), s("The verification activity"));
  co_await std::move(queueing);
  ScannedUserImageStream::instance().setUserImage(uao.picture, uao.gender);
  co_return uao;
}

}  // namespace ktr
