/*
 * Turns one badge read into a muster record. The inherited steps resolve the holder into `uao`; a
 * check for the operator's own badge may then end the read, and otherwise the outcome is filled in
 * and recorded. The order carries meaning: the local row comes before the sound, the server
 * request and the stream event, so an exception from the insert stops all three.
 */
#include "keltrin2/validation/muster_validation.h"

#include <utility>

#include "keltrin2/database/database_helper.h"
#include "keltrin2/demo_mode/demo_mode_state.h"
#include "keltrin2/navigation/navigation.h"
#include "keltrin2/streams/app_streams.h"
#include "keltrin2/validation/validation_hooks.h"
#include "keltrin2/validation/validation_log.h"
#include "keltrin2/validation/validation_recording.h"
#include "keltrin2/validation/validation_utils.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/server/server_requests.h"

namespace ktr {
namespace {

using namespace validation_recording;

}  // namespace

MusterValidation::MusterValidation(Mode mode) : mode_(mode) {}

qint64 MusterValidation::musterPointId() {
  // The hook may be unset, so it is tested before the call; -1 then stands for no muster point.
  const auto& point = ValidationHooks::instance().musterPointId;
  return point ? point() : -1;
}

qint64 MusterValidation::musterSiteId() {
  const auto& site = ValidationHooks::instance().musterSiteId;
  return site ? site() : -1;
}

QCoro::Task<std::optional<UserActivityObject>> MusterValidation::validateBadge(QString rawBadgeData, qint64 userId,
                                                                               bool bSearched) {
  prepare(rawBadgeData, userId, mode_);
  processInitialValidations(rawBadgeData, profile_, bSearched);
  uao.bSearched = bSearched;

  // Runs before anything is recorded here, so a badge that logs the reader out leaves no muster
  // row and moves no last zone.
  QCoro::Task<ReaderLogoutStatus> logoutCheck = checkBadgeLogout(profile_, mode_, uao);
  if (co_await std::move(logoutCheck) == ReaderLogoutStatus::READER_LOGOUT) {
    navigation::logoutUser();
    co_return std::nullopt;
  }

  // Point and site are read once and reused, so the holder's last zone, the local row and the
  // server request agree even if the settings change while the method is suspended.
  const qint64 point = musterPointId();
  const qint64 site = musterSiteId();
  uao.readerId = iReaderID;
  uao.doorId = iDoorID;
  // Set without looking at `sInvalid` or at whether a holder was found: an unknown badge is
  // granted and recorded too.
  uao.validationStatus = ValidationStatus::ACCESS_GRANTED;
  uao.mode = mode_;
  uao.rawBadgeData = rawBadgeData;
  uao.userName = validation_utils::getUserName(&uao, profile_);
  if (const auto& custom = ValidationHooks::instance().musterCustomDisplay) {
    uao.musterCustomDisplay = custom(profile_.musterCustomDisplaySql(), iUserID);
  }
  if (iUserID != -1) uao.companyId = database_helper::findUserCompanyId(iUserID);
  uao.hostName = database_helper::findHostName(uao.hostId);

  // The holder leaves their zone for the muster point, also when the reader has none set. A badge
  // of nobody moves nobody: it would add a last zone for user -1 and count a stranger in the point.
  if (!profile_.musterRemainInZone() && iUserID != -1) {
    database_helper::updateUsersLastZone(iUserID, point);
  }

  const qint64 rowId =
      database_helper::insertRecord(s("muster_activities"), {{s("badge_no"), uao.badgeNo},
                                                             {s("timestamp"), nowUtcText()},
                                                             {s("visible"), s("1")},
                                                             {s("reader_id"), QString::number(iReaderID)},
                                                             {s("zone_end_id"), QString::number(point)},
                                                             {s("user_id"), QString::number(uao.userId)},
                                                             {s("created_locally"), s("1")},
                                                             {s("muster_site_id"), site}});
  qCDebug(lcValidation).noquote() << s("Inserted to muster_activities - ") + QString::number(rowId);
  // The sound follows the row: a scan that could not be recorded must not sound like a mustered one.
  playResultSound(kGrantedSound);

  // A demo muster stays in the demo database's own muster rows.
  if (!DemoModeState::current().isEnabled()) {
    // Built from the same `uao`, point and site as the row above, so a field changed in one
    // usually needs the same change in the other.
    MusterActivityServerRequest request(uao.badgeNo, iDoorID, uao.firstName, uao.hostName, point, uao.lastName, site,
                                        rawBadgeData, bSearched, uao.userId);
    QCoro::Task<void> queueing = queueActivity(std::move(request), s("The muster activity"));
    co_await std::move(queueing);
  }
  // Sent in demo mode as well, and last, so a listener that reacts to the event can already find
  // the row.
  MusterUserScannedStream::instance().setScannedUser(uao.userId);
  co_return uao;
}

}  // namespace ktr
