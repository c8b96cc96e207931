#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

#include "keltrin2/model/ktr_door.h"
#include "keltrin2/model/user_activity_object.h"
#include "ktr_server_sync/helpers/mode.h"

namespace ktr {

// The validator of deferred entry/exit: the page base runs its first half (the holder of a read,
// identified without a door), the door chooser lists the doors the holder may use and runs the
// second half on the same object with the chosen door, and the result screen hands it the PIN
// that the second half may ask for. One object per read; it must outlive the tasks it returns.
class DeferredEntryExitValidator {
 public:
  virtual ~DeferredEntryExitValidator() = default;
  // The activity of the first half; none when the read logged the operator out.
  virtual QCoro::Task<std::optional<UserActivityObject>> validateBadgeBasic(QString rawBadgeData, qint64 userId,
                                                                            bool bSearched) = 0;
  // The second half at `door` in `mode` (entry or exit): the decision, its sound and its record,
  // or VERIFY_USER_PIN with nothing recorded when the holder must type a PIN first.
  virtual QCoro::Task<UserActivityObject> completeValidationWithDoor(UserActivityObject activity, KTRDoor door,
                                                                     Mode mode) = 0;
  // The PIN the holder typed for a second half that asked for one, then the decision recorded.
  virtual QCoro::Task<UserActivityObject> processPinValidation(UserActivityObject activity, QString pin) = 0;
  // Whether the user may enter the zone at all (a group of the user or a zone of the user's
  // own); no time rules. False for a zone that has no row.
  virtual bool checkUserZonePermission(qint64 userId, qint64 zoneId) = 0;
};

}  // namespace ktr
