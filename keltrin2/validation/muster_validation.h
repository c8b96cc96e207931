#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

#include "keltrin2/model/user_activity_object.h"
#include "keltrin2/validation/base_validation.h"
#include "ktr_server_sync/helpers/mode.h"
#include "ktr_server_sync/reader_profile/reader_profile_model.h"

namespace ktr {

// Records a holder as safe at the muster point during an emergency muster. It never refuses:
// every read, of a holder found or not, is ACCESS_GRANTED with sound 1, written as a
// `muster_activities` row of the muster point and site (ValidationHooks; -1 without muster
// settings) and, outside demo mode, reported as a "MUSTER" activity; the user id goes out on
// MusterUserScannedStream. Unless the profile keeps holders in their zone, a holder found
// moves into the muster point.
//
// One validator per read; it reads the reader profile when constructed. UI thread only; the
// validator must outlive the tasks it returns.
class MusterValidation : public BaseValidation {
 public:
  explicit MusterValidation(Mode mode = Mode::muster);

  // The read's outcome; none when the operator's own badge logged the reader out. A failure of
  // the look-up, or of the muster row's write, is thrown: a holder must never be shown as
  // mustered without the row that says so.
  QCoro::Task<std::optional<UserActivityObject>> validateBadge(QString rawBadgeData, qint64 userId,
                                                               bool bSearched = false);

  // The muster point's zone and the muster site in effect; -1 for none.
  static qint64 musterPointId();
  static qint64 musterSiteId();

 private:
  Mode mode_;
  ReaderProfileModel profile_;
};

}  // namespace ktr
