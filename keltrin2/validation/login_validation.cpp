/*
 * Takes one badge read through a chain of checks and, when they pass, makes its holder the
 * logged-in operator. The inherited steps decode the read and fill `uao`, which the later steps
 * read and complete. Each refusal returns an empty optional ahead of the last-zone update, the
 * queued request and the change of LoginUserModel, so new checks belong above those three.
 */
#include "keltrin2/validation/login_validation.h"

#include <utility>

#include "keltrin2/database/current_location.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/model/ktr_door.h"
#include "keltrin2/model/login_user_model.h"
#include "keltrin2/validation/validation_log.h"
#include "keltrin2/validation/validation_recording.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/server/server_requests.h"

namespace ktr {

LoginValidation::LoginValidation(Mode mode) : mode_(mode) {}

QCoro::Task<std::optional<UserActivityObject>> LoginValidation::validateBadge(QString rawBadgeData, qint64 userId) {
  prepare(rawBadgeData, userId, mode_);
  processInitialValidations(rawBadgeData, profile_, false);
  const KTRDoor door = getCurrentDoor();
  // The zone depends on direction: exit takes the door's z1id, any other mode its z2id. With a
  // negative door id `uao.zoneId` keeps the value it already had.
  if (door.id >= 0) uao.zoneId = mode_ == Mode::exit ? door.z1id : door.z2id;

  if (iUserID == -1 || !sInvalid.isEmpty()) co_return std::nullopt;
  // A badge past its dates opens no door, and it logs nobody in either, whatever the reader's
  // own access rules check.
  QString dateRules = s("user_start_end_date;badge_activation_expiration_date");
  if (profile_.verificationMethods().contains(QLatin1String("user_start_end_time"))) {
    dateRules += s(";user_start_end_time");
  }
  if (!checkValidityDates(dateRules)) {
    qCInfo(lcValidation).noquote() << s("Badge login refused: ") + getText(uao.accessStatus);
    co_return std::nullopt;
  }
  if (!database_helper::checkUserLogin(iUserID, profile_.readerLoginByGroup())) co_return std::nullopt;

  QString content;
  if (profile_.activityOnGuardLogInOut()) {
    database_helper::updateUsersLastZone(iUserID, uao.zoneId);
    content = s("&activity_on_guard_log_in_out=true");
  }
  uao.hostName = database_helper::findHostName(uao.hostId);
  LoginServerRequest request(uao.badgeNo, iDoorID, uao.hostName, content, iUserID);
  QCoro::Task<void> queueing = validation_recording::queueActivity(std::move(request), s("The log-in"));
  co_await std::move(queueing);

  LoginUserModel loggedIn{.userId = iUserID, .badgeNo = uao.badgeNo};
  if (profile_.enableGenderFilter()) {
    loggedIn.gender = uao.gender;
    loggedIn.isHandHeldAdmin = database_helper::isUserHandHeldAdmin(iUserID);
  }
  // Assigned after the queueing was awaited: if that throws, the previous operator stays in place.
  LoginUserModel::current() = loggedIn;
  co_return uao;
}

}  // namespace ktr
