#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

#include "keltrin2/model/user_activity_object.h"

namespace ktr {

// The validator of deferred entry/exit, as the page base runs its first half: the holder of a
// read, identified without a door. The door chooser runs the second half on the same object.
class DeferredEntryExitValidator {
 public:
  virtual ~DeferredEntryExitValidator() = default;
  // The activity of the first half; none when the read logged the operator out.
  virtual QCoro::Task<std::optional<UserActivityObject>> validateBadgeBasic(QString rawBadgeData, qint64 userId,
                                                                            bool bSearched) = 0;
};

}  // namespace ktr
