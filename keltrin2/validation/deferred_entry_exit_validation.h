#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

#include "keltrin2/model/deferred_entry_exit_validator.h"
#include "keltrin2/model/ktr_door.h"
#include "keltrin2/model/user_activity_object.h"
#include "keltrin2/validation/base_validation.h"
#include "ktr_server_sync/helpers/mode.h"
#include "ktr_server_sync/reader_profile/reader_profile_model.h"

namespace ktr {

// Entry/exit at a reader that serves no one door: the holder is identified first (the first
// half, without a door), then chooses the door, and the second half decides the passage there
// as the entry/exit validator would: the zone being entered, anti-passback, the access rules,
// the access count, the PIN when the reader asks for one, the sound, the holder's move and the
// "ACCESS" activity (in demo mode in the demo history). There is no questionnaire, custom
// display or vehicle step. Sounds: 1 for a grant, 3 for a grant with a warning and an unknown
// user, 2 for a refusal.
//
// One validator serves both halves of one read and keeps the first half's look-up (badge,
// dates, decoding) for the second; it reads the reader profile when constructed. It must
// outlive the tasks it returns. UI thread only.
class DeferredEntryExitValidation : public BaseValidation, public DeferredEntryExitValidator {
 public:
  explicit DeferredEntryExitValidation(Mode mode);

  Mode mode() const { return mode_; }
  const ReaderProfileModel& profile() const { return profile_; }

  // The holder of the read: none when it was the operator's own badge (the reader is logged out);
  // an unknown user (refused, ACCESS_USER_NOT_FOUND, sound 3, nothing recorded); otherwise the
  // holder, permitted so far, waiting for the door (DEFERRED_ZONE_SELECTION). A database failure
  // is thrown.
  QCoro::Task<std::optional<UserActivityObject>> validateBadgeBasic(QString rawBadgeData, qint64 userId,
                                                                    bool bSearched = false) override;
  // The passage at `door` in `mode`: zone 2 of the door is entered on entry, zone 1 on exit. A
  // holder who must type a PIN gets VERIFY_USER_PIN and nothing is recorded until the PIN comes
  // (processPinValidation). A database failure is thrown, with nothing recorded.
  QCoro::Task<UserActivityObject> completeValidationWithDoor(UserActivityObject activity, KTRDoor door,
                                                             Mode mode) override;
  // The typed PIN decides (it is compared, never kept or written anywhere), then the passage is
  // recorded as by setValidationStatusAndUpdateResult.
  QCoro::Task<UserActivityObject> processPinValidation(UserActivityObject activity, QString pin) override;
  bool checkUserZonePermission(qint64 userId, qint64 zoneId) override;

  // The final status, the sound, on a grant the holder's move into the zone, and the "ACCESS"
  // activity, whose text is the entry/exit validator's (a refused badge or expired field keeps
  // its reason). A write that fails is reported; the decision stands.
  QCoro::Task<UserActivityObject> setValidationStatusAndUpdateResult(UserActivityObject activity);

 private:
  Mode mode_;
  ReaderProfileModel profile_;
};

}  // namespace ktr
