#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

#include "keltrin2/model/user_activity_object.h"
#include "keltrin2/validation/base_validation.h"
#include "ktr_server_sync/helpers/mode.h"
#include "ktr_server_sync/reader_profile/reader_profile_model.h"

namespace ktr {

// Checks whether a holder may be in the verification zone chosen for the reader (verification
// mode): the access rules without a door, for that zone, then a "VERIFY" activity. No
// anti-passback, PIN or access-counter text applies here. Sounds: 1 for a grant (also with a
// warning), 3 for an unknown holder, 2 for a refusal.
//
// A verification zone that is not chosen, or whose zone is gone from the database, decides
// nothing: the result says "please_set_zone_first" and nothing is recorded.
//
// One validator per read; it reads the reader profile when constructed. UI thread only; the
// validator must outlive the tasks it returns.
class VerificationValidation : public BaseValidation {
 public:
  explicit VerificationValidation(Mode mode = Mode::verification);

  // The read's outcome; none when the operator's own badge logged the reader out. A database
  // failure of the look-up or the rules is thrown.
  QCoro::Task<std::optional<UserActivityObject>> validateBadge(QString rawBadgeData, qint64 userId);
  // The final status, sound and texts of a decided record, then its "VERIFY" activity and the
  // holder's picture.
  QCoro::Task<UserActivityObject> setValidationStatusAndUpdateResult(UserActivityObject record);

 private:
  // The result of a read without a verification zone: nothing is decided or recorded.
  UserActivityObject zoneMissing();

  Mode mode_;
  ReaderProfileModel profile_;
};

}  // namespace ktr
