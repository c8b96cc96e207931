#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

#include "keltrin2/model/user_activity_object.h"
#include "keltrin2/validation/base_validation.h"
#include "ktr_server_sync/helpers/mode.h"
#include "ktr_server_sync/reader_profile/reader_profile_model.h"

namespace ktr {

// Logs an operator in to the reader by badge. A badge logs in when it is valid (no invalid
// mark, the user within the start and end dates, the badge within its activation and expiry)
// and its holder may log in to the reader, by a group or by role as the profile says. A login
// reports a "LOGIN" activity and makes the holder the logged-in operator (LoginUserModel); a
// refusal changes and reports nothing.
//
// One validator per read; it reads the reader profile when constructed. UI thread only; the
// validator must outlive the tasks it returns.
class LoginValidation : public BaseValidation {
 public:
  // `mode` is the reader's current mode: an exit records the log-in in the door's outer zone.
  explicit LoginValidation(Mode mode);

  // The holder's record once logged in; none when the badge may not log in here.
  QCoro::Task<std::optional<UserActivityObject>> validateBadge(QString rawBadgeData, qint64 userId = -1);

 private:
  Mode mode_;
  ReaderProfileModel profile_;
};

}  // namespace ktr
